/*
 * Checks SemVer::parse and compare against semantic-version precedence. Numeric identifiers
 * compare by value, so "beta.2" ranks below "beta.11". A pre-release ranks below its release, and
 * the major number may reach the largest 64-bit unsigned value. Build metadata is ignored when
 * comparing but kept by to_string, and malformed strings are rejected.
 */
#include <gtest/gtest.h>

#include "common/semver.hpp"

namespace qb {
namespace {

TEST(SemVer, PrecedenceFollowsTheStandard) {
  // Each version ranks below the next (the standard's own example chain and more).
  const char* ordered[] = {"0.1.2",       "0.1.3-alpha", "0.1.3-alpha.1", "0.1.3-alpha.beta", "0.1.3-beta",
                           "0.1.3-beta.2", "0.1.3-beta.11", "0.1.3-rc.1",  "0.1.3",             "0.1.4",
                           "0.2.0",       "1.0.0",        "1.0.10",        "18446744073709551615.0.0"};
  // Each adjacent pair is compared in both directions, so compare must give opposite signs for
  // swapped arguments.
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    auto a = SemVer::parse(ordered[i]);
    auto b = SemVer::parse(ordered[i + 1]);
    ASSERT_TRUE(a) << ordered[i] << ": " << a.error();
    ASSERT_TRUE(b) << ordered[i + 1] << ": " << b.error();
    EXPECT_LT(compare(*a, *b), 0) << ordered[i] << " < " << ordered[i + 1];
    EXPECT_GT(compare(*b, *a), 0) << ordered[i + 1] << " > " << ordered[i];
  }
}

TEST(SemVer, BuildMetadataDoesNotCount) {
  auto a = SemVer::parse("0.1.3+build.5");
  auto b = SemVer::parse("0.1.3+other");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(compare(*a, *b), 0);
  EXPECT_EQ(a->to_string(), "0.1.3+build.5");
}

TEST(SemVer, MalformedVersionsAreRejected) {
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.03", "1.2.3-", "1.2.3-01", "1.2.3+",
                          "1.2.3-a..b", "v1.2.3", "1.2.3-a_b", " 1.2.3", "1.2.x", "18446744073709551616.0.0"}) {
    EXPECT_FALSE(SemVer::parse(bad)) << bad;
  }
}

}  // namespace
}  // namespace qb
