/*
 * Checks how open_path routes a request. Without an application the path goes straight to the
 * opener; with one, the name is looked up first and the opener gets the executable found, or the
 * name as received. PowerShell is the exception: the launcher starts it in a folder derived from
 * the path. The opener and the launcher keep separate logs, so a test can show that a request took
 * one route and not the other.
 */
#include "desktop/open.hpp"

#include <gtest/gtest.h>

#include "support/fake_platform.hpp"

namespace velmora::desktop {
namespace {

using Call = std::pair<std::string, std::optional<std::string>>;

class Open : public ::testing::Test {
 protected:
  testing::FakePlatform fake;

  fw::Result<void> open(const std::string& path, const std::optional<std::string>& app) {
    return open_path(path, app, fake.platform());
  }
  const std::vector<Call>& opened() const { return fake.opener->calls; }
  const std::vector<os::DetachedStart>& started() const { return fake.launcher->starts; }
};

TEST_F(Open, WithoutAnApplicationTheOpenerDecides) {
  ASSERT_TRUE(open("C:\\Users\\ada\\notes.txt", std::nullopt));
  // Set only after the first call has succeeded. The failed call is still logged, so both paths
  // appear below, and the opener's text reaches the caller behind a fixed prefix.
  fake.opener->error = "The system cannot find the file specified. (os error 2)";
  auto failed = open("C:\\absent.txt", std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message,
            "Failed to open path: The system cannot find the file specified. (os error 2)");
  EXPECT_EQ(opened(), (std::vector<Call>{{"C:\\Users\\ada\\notes.txt", std::nullopt},
                                         {"C:\\absent.txt", std::nullopt}}));
  // No application means no lookup.
  EXPECT_TRUE(fake.where->calls.empty());
}

TEST_F(Open, ApplicationsAreHandedToTheOpenerAsFoundOrAsWritten) {
  fake.where->finds("code", "C:\\vsc\\Code.exe\r\n");
  ASSERT_TRUE(open("src\\main.cpp", "code"));
  // Not found: the name goes on exactly as received, spaces and quotes included; the empty
  // name counts as an application too.
  ASSERT_TRUE(open("a.txt", " \"My Editor\" "));
  ASSERT_TRUE(open("a.txt", ""));
  // Only a file name equal to PowerShell's takes the PowerShell branch.
  fake.where->finds("pwsh-tools", "C:\\t\\powershell_ise.exe\r\n");
  ASSERT_TRUE(open("a.txt", "pwsh-tools"));
  EXPECT_EQ(opened(), (std::vector<Call>{{"src\\main.cpp", "C:\\vsc\\Code.exe"},
                                         {"a.txt", " \"My Editor\" "},
                                         {"a.txt", ""},
                                         {"a.txt", "C:\\t\\powershell_ise.exe"}}));
  EXPECT_TRUE(started().empty());
}

TEST_F(Open, PowerShellStartsInThePathsFolder) {
  fake.files->add_folder("C:\\repo");
  fake.files->add_file("C:\\repo\\readme.md");
  fake.where->finds("pwsh", "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\PowerShell.EXE\r\n");
  struct Case {
    std::string path;
    std::string app;
    std::string folder;
  };
  // A folder is used as it is; other paths give their parent, even where nothing exists, so
  // "C:\gone\x\file.txt" yields "C:\gone\x". A bare "file.txt" has no parent and falls back to the
  // fake's current directory. The name matches in any case, with or without .exe.
  const Case cases[] = {
      {"C:\\repo", "powershell", "C:\\repo"},
      {"C:\\repo\\readme.md", "PowerShell", "C:\\repo"},
      {"C:\\gone\\x\\file.txt", "POWERSHELL.exe", "C:\\gone\\x"},
      {"rel\\dir", "powershell", "rel"},
      {"file.txt", "powershell", "C:\\Users\\ada"},
      // Found through the lookup: still started by its name.
      {"C:\\repo", "pwsh", "C:\\repo"},
  };
  for (const auto& c : cases) {
    // Keeps the log to this case's start, which the checks below read as the only entry.
    fake.launcher->starts.clear();
    ASSERT_TRUE(open(c.path, c.app)) << c.path;
    ASSERT_EQ(started().size(), 1u);
    // The path that where found for "pwsh" does not appear here. With -NoExit PowerShell stays
    // open after its startup commands.
    EXPECT_EQ(started()[0].argv, (std::vector<std::string>{"powershell.exe", "-NoExit"}));
    EXPECT_EQ(started()[0].working_directory, c.folder) << c.path;
  }
  EXPECT_TRUE(opened().empty());
}

TEST_F(Open, PowerShellFailures) {
  // The missing folder C:\gone is not checked beforehand, so the error comes from the launcher's
  // attempt to start there.
  fake.launcher->start_error = "The directory name is invalid. (os error 267)";
  auto refused = open("C:\\gone\\file.txt", "powershell");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "Failed to start PowerShell: The directory name is invalid. (os error 267)");

  // A bare file name needs the current directory. The launcher's error is still set, so the
  // different message shows that this step fails before any start.
  fake.files->cwd.reset();
  auto no_folder = open("file.txt", "powershell");
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().message,
            "Failed to determine current directory: The directory name is invalid.");
}

TEST_F(Open, ExistenceAndResolution) {
  fake.where->finds("code", "C:\\vsc\\Code.exe\r\n");
  EXPECT_TRUE(check_app_exists("code", fake.platform()));
  EXPECT_EQ(resolve_app_path("code", fake.platform()), "C:\\vsc\\Code.exe");
  // The empty name yields no candidates, while the other has some that no source knows. Both end
  // as not found, although open_path still hands an empty name to the opener.
  for (const char* missing : {"", "nothing-like-it"}) {
    EXPECT_FALSE(check_app_exists(missing, fake.platform()));
    EXPECT_EQ(resolve_app_path(missing, fake.platform()), std::nullopt);
  }
}

}  // namespace
}  // namespace velmora::desktop
