#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>

#include <nlohmann/json.hpp>

#include "lumivaro/version.h"

// The host reports the release written in package.json, not a copy of it.
TEST(Version, IsTheReleaseWrittenInPackageJson) {
  std::ifstream in(LUMIVARO_TEST_PACKAGE_JSON);
  ASSERT_TRUE(in) << LUMIVARO_TEST_PACKAGE_JSON;
  const auto package = nlohmann::json::parse(in);
  const auto written = package.at("version").get<std::string>();
  EXPECT_EQ(lumivaro::version(), written);
  EXPECT_TRUE(std::regex_match(written, std::regex(R"(\d+\.\d+\.\d+(-[0-9A-Za-z.]+)?)"))) << written;
}
