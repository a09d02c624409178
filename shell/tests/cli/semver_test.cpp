/*
 * Checks the version parser and the ordering of its results. Parsing must take the entire text and
 * give it back unchanged through text(); ordering must tell apart even versions that differ in
 * build metadata alone.
 */
#include "cli/semver.hpp"

#include <gtest/gtest.h>

namespace velmora::cli {
namespace {

TEST(Semver, ParsesTheWholeTextOnly) {
  for (const char* valid : {"0.0.0", "1.2.3", "10.20.30", "1.0.0-alpha.1", "1.0.0-0A.is.legal",
                            "1.0.0+001", "1.0.0-rc.1+build.5", "1.2.3----RC-SNAPSHOT.12.9"}) {
    auto parsed = parse_version(valid);
    ASSERT_TRUE(parsed) << valid << ": " << parsed.error().message;
    EXPECT_EQ(parsed->text(), valid);
  }
  // Blanks, prefixes, missing or extra parts, empty identifiers and leading zeros in numeric parts
  // are refused. The last entry has twenty digits and exceeds the largest 64-bit number, about
  // 1.8e19.
  for (const char* invalid :
       {"", "v1.2.3", "velmora 1.2.3", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.3-01", "1.2.3-",
        "1.2.3+", "1.2.3-a..b", "1.2.3 ", "1.2.3-a_b", "99999999999999999999.0.0"}) {
    auto parsed = parse_version(invalid);
    EXPECT_FALSE(parsed) << invalid;
    if (!parsed) {
      EXPECT_FALSE(parsed.error().message.empty());
    }
  }
}

// Numeric identifiers compare as numbers, so beta.2 is below beta.11. In build metadata leading
// zeros count too: 0, 00, 1, 1.a, 01, a is the ascending order.
TEST(Semver, OrdersByPrecedenceThenBuildMetadata) {
  // Each version is lower than the next.
  const std::vector<std::string> ascending{"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                                           "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                                           "1.0.0-rc.1",  "1.0.0",         "1.0.0+0",
                                           "1.0.0+00",    "1.0.0+1",       "1.0.0+1.a",
                                           "1.0.0+01",    "1.0.0+a",       "1.0.0+b",
                                           "1.2.9",       "1.3.0-beta.2",  "1.3.0-beta.11",
                                           "1.3.0",       "2.0.0",         "10.0.0"};
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    auto lower = parse_version(ascending[i]);
    auto higher = parse_version(ascending[i + 1]);
    ASSERT_TRUE(lower && higher) << ascending[i] << " " << ascending[i + 1];
    EXPECT_TRUE(*lower < *higher) << ascending[i] << " < " << ascending[i + 1];
    // Testing the reverse as well rules out a comparison that holds both ways.
    EXPECT_FALSE(*higher < *lower) << ascending[i + 1] << " < " << ascending[i];
  }
  auto same = parse_version("1.2.3-x+y");
  EXPECT_EQ(compare(*same, *parse_version("1.2.3-x+y")), std::strong_ordering::equal);
}

}  // namespace
}  // namespace velmora::cli
