/*
 * Pins how a log filter decides whether a record of a given level and target passes. A filter
 * comes from the built-in default, from parsed text or from an environment variable, and enabled()
 * then answers for one level and target at a time. A directive covers its target and the targets
 * nested below it, while a bare level covers the targets that no directive names.
 */
#include "logging/filter.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace velmora::logging {
namespace {

TEST(Filter, DefaultPassesOwnTargetsAtInfo) {
  Filter filter = Filter::default_filter();
  EXPECT_TRUE(filter.enabled(Level::Info, "velmora_command_lib"));
  EXPECT_TRUE(filter.enabled(Level::Error, "velmora_command_lib::cli"));
  EXPECT_FALSE(filter.enabled(Level::Debug, "velmora_command_lib"));
  EXPECT_FALSE(filter.enabled(Level::Error, "webkit"));
}

TEST(Filter, ParsesDirectiveLists) {
  // Blanks around a piece are dropped and the level is read in either case, so " hyper=WARN" lets
  // Warn through and stops Info.
  auto filter = Filter::parse(" velmora_command_lib=debug , hyper=WARN");
  ASSERT_TRUE(filter);
  EXPECT_TRUE(filter->enabled(Level::Debug, "velmora_command_lib::server"));
  EXPECT_TRUE(filter->enabled(Level::Warn, "hyper::client"));
  EXPECT_FALSE(filter->enabled(Level::Info, "hyper"));
}

TEST(Filter, MostSpecificDirectiveDecides) {
  // The longer target wins wherever it stands in the list: cli=off comes before the trace
  // directive for its parent and still blocks even Error for cli.
  auto filter = Filter::parse("info,velmora_command_lib::cli=off,velmora_command_lib=trace");
  ASSERT_TRUE(filter);
  EXPECT_TRUE(filter->enabled(Level::Info, "anything"));
  EXPECT_FALSE(filter->enabled(Level::Debug, "anything"));
  EXPECT_TRUE(filter->enabled(Level::Trace, "velmora_command_lib"));
  EXPECT_FALSE(filter->enabled(Level::Error, "velmora_command_lib::cli"));
}

TEST(Filter, RejectsMalformedPieces) {
  // In order: an unknown level, an empty target, a blank inside a piece, span syntax and a second
  // equals sign.
  for (const char* text : {"velmora=loud", "=info", "a b", "[span]=info", "x=info=debug"}) {
    EXPECT_FALSE(Filter::parse(text)) << text;
  }
}

// Empty text is valid and yields a filter without directives, which is not the same as the default
// filter.
TEST(Filter, EmptyTextPassesNothing) {
  auto filter = Filter::parse("");
  ASSERT_TRUE(filter);
  EXPECT_TRUE(filter->directives().empty());
  EXPECT_FALSE(filter->enabled(Level::Error, "velmora_command_lib"));
}

TEST(Filter, EnvironmentFallsBackToDefault) {
  struct Case {
    std::optional<std::string> value;
    // The two flags tell the outcomes apart: default is false/true, a debug setting true/true and
    // an empty value false/false.
    bool passes_debug;
    bool passes_info;
  };
  const Case cases[] = {
      {std::nullopt, false, true},                     // unset
      {"velmora_command_lib=debug", true, true},       // a directive
      {"debug", true, true},                           // a bare level
      {"velmora_command_lib=sometimes", false, true},  // does not parse: default
      {"\xff\xfe", false, true},                       // not UTF-8: default
      {"", false, false},                              // empty: nothing passes
  };
  for (const auto& c : cases) {
    // Must stay alive while from_environment reads the variable; nullopt stands for an unset one.
    testing::ScopedEnv env(kFilterVariable, c.value);
    Filter filter = Filter::from_environment();
    EXPECT_EQ(filter.enabled(Level::Debug, "velmora_command_lib"), c.passes_debug)
        << c.value.value_or("<unset>");
    EXPECT_EQ(filter.enabled(Level::Info, "velmora_command_lib"), c.passes_info)
        << c.value.value_or("<unset>");
  }
}

}  // namespace
}  // namespace velmora::logging
