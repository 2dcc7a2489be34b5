#include <gtest/gtest.h>

#include "lumivaro/version.h"

TEST(Version, MatchesTheReleaseTheHostReports) {
  EXPECT_EQ(lumivaro::version(), "0.3.0-alpha.1");
}
