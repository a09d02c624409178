/*
 * Feeds fixed lists of version strings to SemVer::parse and checks what comes back, then walks a
 * sorted list to check the two comparisons against each other. compare_with_build separates
 * versions that differ in build metadata, while compare treats them as equal.
 */
#include "framework/semver.hpp"

#include <gtest/gtest.h>

namespace velmora::fw {
namespace {

TEST(SemVer, ParsesTheWholeTextOnly) {
  for (const char* valid : {"0.0.0", "1.2.3", "10.20.30", "1.0.0-alpha.1", "1.0.0-0A.is.legal",
                            "1.0.0+001", "1.0.0-rc.1+build.5", "1.2.3----RC-SNAPSHOT.12.9"}) {
    auto parsed = SemVer::parse(valid);
    ASSERT_TRUE(parsed) << valid << ": " << parsed.error().message;
    EXPECT_EQ(parsed->text(), valid);
  }
  // Among these are numbers with a leading zero, empty identifiers as in 1.2.3-a..b, and trailing
  // text. The last major number is above 18446744073709551615, the largest 64-bit unsigned value,
  // so it must be refused and not wrapped.
  for (const char* invalid :
       {"", "v1.2.3", "velmora 1.2.3", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.3-01", "1.2.3-",
        "1.2.3+", "1.2.3-a..b", "1.2.3 ", "1.2.3-a_b", "99999999999999999999.0.0"}) {
    auto parsed = SemVer::parse(invalid);
    EXPECT_FALSE(parsed) << invalid;
    // The expectation above does not stop the loop, so error() is read just when parsing failed.
    if (!parsed) {
      EXPECT_FALSE(parsed.error().message.empty());
    }
  }
}

TEST(SemVer, OrdersByPrecedenceThenBuildMetadata) {
  // Each version is lower than the next.
  const std::vector<std::string> ascending{"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                                           "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                                           "1.0.0-rc.1",  "1.0.0",         "1.0.0+0",
                                           "1.0.0+00",    "1.0.0+1",       "1.0.0+1.a",
                                           "1.0.0+01",    "1.0.0+a",       "1.0.0+b",
                                           "1.2.9",       "1.3.0-beta.2",  "1.3.0-beta.11",
                                           "1.3.0",       "2.0.0",         "10.0.0"};
  // clang-tidy 14 takes the 0 an ordering is compared with for a null pointer.
  // NOLINTBEGIN(modernize-use-nullptr)
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    auto lower = SemVer::parse(ascending[i]);
    auto higher = SemVer::parse(ascending[i + 1]);
    ASSERT_TRUE(lower && higher) << ascending[i] << " " << ascending[i + 1];
    EXPECT_TRUE(compare_with_build(*lower, *higher) < 0)
        << ascending[i] << " < " << ascending[i + 1];
    EXPECT_TRUE(compare_with_build(*higher, *lower) > 0)
        << ascending[i + 1] << " > " << ascending[i];
    // Plain precedence ignores the build metadata.
    bool same_but_build = lower->major == higher->major && lower->minor == higher->minor &&
                          lower->patch == higher->patch && lower->pre == higher->pre;
    // For 1.0.0+0 and 1.0.0+00 all four fields match and compare must give 0; for 1.0.0-rc.1 and
    // 1.0.0 pre differs, so it must not.
    EXPECT_EQ(compare(*lower, *higher) == 0, same_but_build) << ascending[i];
  }
  // NOLINTEND(modernize-use-nullptr)
  auto same = SemVer::parse("1.2.3-x+y");
  EXPECT_EQ(compare_with_build(*same, *SemVer::parse("1.2.3-x+y")), std::strong_ordering::equal);
}

}  // namespace
}  // namespace velmora::fw
