// The process contract: command line, environment, migration lines and the data folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "support/sidecar_process.hpp"

namespace sidecar::testing {
namespace {

TEST(CommandLine, VersionPrintsASemanticVersion) {
  TempFolder data;
  SidecarProcess program({data.path(), "", std::nullopt, "WARN", {"--version"}, {}});
  ASSERT_EQ(program.wait_exit(), 0);
  auto lines = program.stdout_lines();
  ASSERT_EQ(lines.size(), 1u);
  // The pattern must cover the whole line, so 1.2.3 passes while v1.2.3 or 1.2.3-rc1 fails.
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\d+\.\d+\.\d+)"))) << lines[0];
}

// One row of the table below. The name becomes part of the test's name, so it may hold only
// letters and digits. An environment value of nullopt is kept apart from an empty string, which
// lets a missing variable and an empty one be separate cases.
struct BadStart {
  const char* name;
  std::vector<std::string> args;
  std::map<std::string, std::optional<std::string>> env;
  const char* message;
};

class BadStarts : public ::testing::TestWithParam<BadStart> {};

// The exit status is asserted to exist before it is dereferenced, since a program that kept
// running would have none. The last check requires that a refused start leaves no database behind.
TEST_P(BadStarts, EndWithAClearMessage) {
  TempFolder data;
  const auto& bad = GetParam();
  SidecarProcess program({data.path(), "pw", std::nullopt, "WARN", bad.args, bad.env});
  auto status = program.wait_exit();
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(*status, 0);
  EXPECT_NE(program.all_stderr().find(bad.message), std::string::npos) << program.all_stderr();
  EXPECT_FALSE(std::filesystem::exists(data.path() / "velmora" / "velmora.db"));
}

// The port rows cover two ways to be invalid: 80a starts with digits but has text after them, and
// 70000 is a plain number above the highest port, 65535. The password rows reach their message
// only if the row's environment wins over the "pw" that the test body passes.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadStarts,
    ::testing::Values(
        BadStart{"UnknownCommand", {"launch"}, {}, "unknown command \"launch\""},
        BadStart{"PortNotANumber", {"serve", "--port", "80a"}, {}, "invalid port \"80a\""},
        BadStart{"PortTooLarge", {"serve", "--port", "70000"}, {}, "invalid port \"70000\""},
        BadStart{"MissingPortValue", {"serve", "--port"}, {}, "missing value for --port"},
        BadStart{"UnknownLevel", {"--log-level", "LOUD", "serve"}, {}, "unknown log level"},
        BadStart{"RemoteAddress",
                 {"serve", "--hostname", "0.0.0.0", "--port", "1"},
                 {},
                 "only loopback"},
        BadStart{"NoPassword",
                 {"serve", "--port", "0"},
                 {{"VELMORA_SERVER_PASSWORD", std::nullopt}},
                 "VELMORA_SERVER_PASSWORD is missing or empty"},
        BadStart{"EmptyPassword",
                 {"serve", "--port", "0"},
                 {{"VELMORA_SERVER_PASSWORD", ""}},
                 "VELMORA_SERVER_PASSWORD is missing or empty"}),
    [](const auto& test) { return test.param.name; });

TEST(CommandLine, PortInUseFails) {
  TempFolder data;
  SidecarProcess first({data.path()});
  ASSERT_TRUE(first.wait_healthy());
  // With a folder of its own, the second process shares nothing but the port with the first. The
  // first had to be healthy before this, so that its port is really taken.
  TempFolder other;
  SidecarProcess second({other.path(), "pw", first.port(), "WARN", {}, {}});
  auto status = second.wait_exit();
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(*status, 0);
  EXPECT_NE(second.all_stderr().find("cannot listen"), std::string::npos);
}

TEST(Storage, NewDatabaseReportsMigrationAndIsPrivate) {
  TempFolder data;
  {
    SidecarProcess program({data.path()});
    ASSERT_TRUE(program.wait_healthy());
    auto lines = program.stdout_lines();
    std::vector<std::string> migration;
    for (const auto& line : lines) {
      // Searching backwards from position 0 can only match at the start of the line, so this is a
      // prefix test.
      if (line.rfind("sqlite-migration:", 0) == 0) migration.push_back(line);
    }
    // Guards the size() - 2 index below. The three value checks together need at least three
    // lines: 0 first, then 100 and done as the last two.
    ASSERT_GE(migration.size(), 2u);
    EXPECT_EQ(migration.front(), "sqlite-migration:0");
    EXPECT_EQ(migration.back(), "sqlite-migration:done");
    EXPECT_EQ(migration[migration.size() - 2], "sqlite-migration:100");
    // The program is stopped before its files are looked at and before the same folder is opened
    // again.
    EXPECT_EQ(program.stop(), 0);
  }
  struct stat info {};
  ASSERT_EQ(::stat((data.path() / "velmora").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((data.path() / "velmora" / "velmora.db").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // An existing database: no migration lines, and healthy straight away.
  SidecarProcess again({data.path()});
  // Waiting comes first because a list read too early could be empty, and the loop below would
  // then pass without checking a line.
  ASSERT_TRUE(again.wait_healthy());
  for (const auto& line : again.stdout_lines())
    EXPECT_NE(line.rfind("sqlite-migration:", 0), 0u) << line;
}

TEST(Storage, EmptyDataHomeFallsBackToHome) {
  TempFolder home;
  // HOME points at a temporary folder, so the fallback path is created there and not in the home
  // of whoever runs the tests.
  SidecarProcess program({"",
                          "pw",
                          std::nullopt,
                          "WARN",
                          {},
                          {{"HOME", home.path().string()}, {"XDG_DATA_HOME", ""}}});
  ASSERT_TRUE(program.wait_healthy());
  EXPECT_TRUE(std::filesystem::exists(home.path() / ".local" / "share" / "velmora" / "velmora.db"));
}

}  // namespace
}  // namespace sidecar::testing
