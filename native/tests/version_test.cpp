#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "lumivaro/version.h"

// The host reports the release written in package.json, not a copy of it.
TEST(Version, IsTheReleaseWrittenInPackageJson) {
  std::ifstream in(LUMIVARO_TEST_PACKAGE_JSON);
  ASSERT_TRUE(in) << LUMIVARO_TEST_PACKAGE_JSON;
  const auto package = nlohmann::json::parse(in);
  const auto written = package.at("version").get<std::string>();
  EXPECT_FALSE(written.empty());
  EXPECT_EQ(lumivaro::version(), written);
}
