/*
 * Checks that the loopback hosts are added to a proxy bypass list, first on plain text and then on
 * the environment variables.
 */
#include "lib/proxy_env.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace velmora {
namespace {

TEST(NoProxy, NormalisesAndAppendsLoopbackHosts) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Blank entries vanish and hosts already listed are not added again. LOCALHOST counts as
  // localhost but keeps its case and place. Unicode spaces are trimmed too, and that literal is
  // split because the letter a would otherwise be read as part of the hex escape.
  const Case cases[] = {
      {"", "127.0.0.1,localhost,::1"},
      {" corp.example , ,LOCALHOST", "corp.example,LOCALHOST,127.0.0.1,::1"},
      {"127.0.0.1,localhost,::1", "127.0.0.1,localhost,::1"},
      {"::1,\xE2\x80\x83"
       "a\xC2\xA0",
       "::1,a,127.0.0.1,localhost"},
      {",,,", "127.0.0.1,localhost,::1"},
  };
  for (const auto& c : cases) EXPECT_EQ(with_loopback_hosts(c.in), c.out) << c.in;
}

TEST(NoProxy, RewritesTheVariable) {
  struct Case {
    std::optional<std::string> value;
    std::string expected;
  };
  const Case cases[] = {
      {std::nullopt, "127.0.0.1,localhost,::1"},
      {"a, b", "a,b,127.0.0.1,localhost,::1"},
      {"\xff\xfe,example", "127.0.0.1,localhost,::1"},  // not UTF-8: counts as empty
  };
  for (const auto& c : cases) {
    testing::ScopedEnv upper("NO_PROXY", c.value);
    testing::ScopedEnv lower("no_proxy", c.value);
    ensure_loopback_no_proxy("NO_PROXY");
    ensure_loopback_no_proxy("no_proxy");
    EXPECT_STREQ(std::getenv("NO_PROXY"), c.expected.c_str());
    EXPECT_STREQ(std::getenv("no_proxy"), c.expected.c_str());
  }
}

}  // namespace
}  // namespace velmora
