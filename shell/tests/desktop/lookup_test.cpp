/*
 * Drives find_app_executable against a fake platform whose files, where output, registry values
 * and variables each test fills in. The cases fix the order of the sources: an existing absolute
 * path answers itself, then where runs for each name from app_candidates, and the registry's App
 * Paths come last. A where result may lead on to a shim's target or a neighbouring executable
 * before it is accepted as it stands. The fakes log their calls, so the tests also check which
 * sources were left alone.
 */
#include "desktop/lookup.hpp"

#include <gtest/gtest.h>

#include "desktop/names.hpp"
#include "support/fake_platform.hpp"

namespace velmora::desktop {
namespace {

using Names = std::vector<std::string>;
using os::RegistryRoot;

// Ends in a backslash because the executable's name is appended. The same path is read under both
// CurrentUser and LocalMachine, the WOW6432Node one under LocalMachine alone.
constexpr const char* kUserAppPaths = "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";
constexpr const char* kWowAppPaths =
    "Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";
constexpr const char* kVsCode = "C:\\Users\\ada\\AppData\\Local\\Programs\\Microsoft VS Code";

class Lookup : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so call logs start empty, but they add up
  // within a test and must be cleared between lookups.
  testing::FakePlatform fake;

  std::optional<std::string> find(std::string_view name) {
    return find_app_executable(name, fake.platform());
  }
  const Names& where_calls() const { return fake.where->calls; }
};

TEST_F(Lookup, BlankNamesStartNothing) {
  // Spaces, tabs and quotes trim away to nothing, which leaves no candidate to run or read.
  EXPECT_EQ(find("  \"\" \t\"\""), std::nullopt);
  EXPECT_TRUE(where_calls().empty());
  EXPECT_TRUE(fake.registry->reads.empty());
}

TEST_F(Lookup, ExistingAbsolutePathsAnswerThemselves) {
  fake.files->add_file("C:\\Tools\\tool.exe");
  fake.files->add_folder("C:\\Tools");
  EXPECT_EQ(find(" \"C:\\Tools\\tool.exe\" "), "C:\\Tools\\tool.exe");
  EXPECT_EQ(find("C:\\Tools"), "C:\\Tools");
  EXPECT_TRUE(where_calls().empty());
}

// A stale path still serves as a name: where gets the candidates of the whole path, then the
// registry is asked for the file name Tool.exe alone. Of the registered command line only the
// quoted part is the path; "/safe" is dropped.
TEST_F(Lookup, MissingAbsolutePathIsFoundByItsFileNameInTheRegistry) {
  fake.files->add_file("C:\\New\\Tool.exe");
  fake.registry->set_text(RegistryRoot::LocalMachine, std::string(kUserAppPaths) + "Tool.exe",
                          u"\"C:\\New\\Tool.exe\" /safe");
  EXPECT_EQ(find("C:\\Old\\Tool.exe"), "C:\\New\\Tool.exe");
  EXPECT_EQ(where_calls(), app_candidates("C:\\Old\\Tool.exe"));
}

TEST_F(Lookup, WhereResultsArePickedExecutableThenShimThenFirst) {
  std::string bin = std::string(kVsCode) + "\\bin\\code";
  // In a batch file %~dp0 is the script's own folder, so the shim in bin points to
  // bin\..\Code.exe. The expected answers have the ".." resolved.
  fake.files->add_file(bin + ".cmd", "@\"%~dp0..\\Code.exe\" \"%~dp0..\\resources\\cli.js\" %*");
  fake.files->add_file(std::string(kVsCode) + "\\Code.exe");

  struct Case {
    std::string output;
    std::string answer;
  };
  const Case cases[] = {
      // A result without extension finds its shim beside it.
      {bin + "\r\n" + bin + ".cmd\r\n", std::string(kVsCode) + "\\Code.exe"},
      // An executable anywhere in the output comes before any shim.
      {bin + "\r\n" + bin + ".cmd\r\nD:\\other\\code.EXE\r\n", "D:\\other\\code.EXE"},
      {"\r\n\r\n  C:\\x\\code.Exe  \r\n\r\n", "C:\\x\\code.Exe"},
      // Nothing better: the first result itself, not checked for existence.
      {"C:\\x\\code.com\r\nC:\\y\\code.bat\r\n", "C:\\x\\code.com"},
  };
  for (const auto& c : cases) {
    // Without this the log would also hold the earlier cases' calls, and the check for a single
    // "code" would fail.
    fake.where->calls.clear();
    fake.where->finds("code", c.output);
    EXPECT_EQ(find("code"), c.answer) << c.output;
    EXPECT_EQ(where_calls(), Names{"code"});
  }
  // Even an unchecked first result ends the search before the registry.
  EXPECT_TRUE(fake.registry->reads.empty());
}

TEST_F(Lookup, NeighbouringExecutablesMatchByNormalisedName) {
  // The name normalises to "studiocode". The batch file names no program and its folder lists no
  // executable, so the search moves to the parent folder.
  fake.where->finds("Studio Code", "C:\\Apps\\Studio\\bin\\launch.bat\r\n");
  fake.files->add_file("C:\\Apps\\Studio\\bin\\launch.bat", "@echo no program here");
  fake.files->add_folder("C:\\Apps\\Studio\\bin", {"launch.bat", "readme.txt"});
  // "_.exe" has no letters or digits and matches nothing; "Visual Studio-Code.EXE" contains
  // the name, and "code.exe" is contained in it.
  fake.files->add_folder("C:\\Apps\\Studio", {"_.exe", "Visual Studio-Code.EXE", "code.exe"});
  EXPECT_EQ(find("Studio Code"), "C:\\Apps\\Studio\\Visual Studio-Code.EXE");

  // "updater" neither contains "studiocode" nor is contained in it, so the search climbs once
  // more, to C:\Apps, where "code" matches.
  fake.files->folders["C:\\Apps\\Studio"] = {"updater.exe"};
  fake.files->add_folder("C:\\Apps", {"code.exe"});
  EXPECT_EQ(find("Studio Code"), "C:\\Apps\\code.exe");

  // Only three folders up.
  fake.files->folders["C:\\Apps"] = {};
  fake.files->add_folder("C:\\", {"studiocode.exe"});
  EXPECT_EQ(find("Studio Code"), "C:\\Apps\\Studio\\bin\\launch.bat");
}

// This name normalises to an empty string, which every file name contains; without the skip
// anything.exe would match.
TEST_F(Lookup, NamesWithoutLettersSkipTheNeighbourSearch) {
  fake.where->finds("\xE8\xAE\xB0", "C:\\x\\tool.bat\r\n");
  fake.files->add_folder("C:\\x", {"anything.exe"});
  EXPECT_EQ(find("\xE8\xAE\xB0"), "C:\\x\\tool.bat");
}

TEST_F(Lookup, WhereRunsPerCandidateUntilOnePrintsAPath) {
  // A where that cannot start and one that prints only a blank line both count as no answer, and
  // the next candidate gets its turn.
  fake.where->cannot_start.insert("Code");
  fake.where->answers["Code.exe"] = os::CommandOutput{0, "\r\n", ""};  // success, no path
  EXPECT_EQ(find("Code"), std::nullopt);
  EXPECT_EQ(where_calls(), (Names{"Code", "Code.exe"}));

  fake.where->calls.clear();
  // The fourth of six candidates answers, so the two "visualstudiocode" forms are never tried.
  fake.where->finds("visual_studio_code.exe", "C:\\vsc\\visual_studio_code.exe\n");
  EXPECT_EQ(find("Visual Studio Code"), "C:\\vsc\\visual_studio_code.exe");
  EXPECT_EQ(where_calls(), (Names{"Visual Studio Code", "Visual Studio Code.exe",
                                  "visual_studio_code", "visual_studio_code.exe"}));
}

TEST_F(Lookup, RegistrySourcesInOrderForEachExecutableName) {
  EXPECT_EQ(find("Code"), std::nullopt);
  using Read = std::pair<RegistryRoot, std::string>;
  // The candidate "Code" has no .exe and is not read at all; "Code.exe" is looked up in the user's
  // key first, then in the machine's two.
  EXPECT_EQ(
      fake.registry->reads,
      (std::vector<Read>{{RegistryRoot::CurrentUser, std::string(kUserAppPaths) + "Code.exe"},
                         {RegistryRoot::LocalMachine, std::string(kUserAppPaths) + "Code.exe"},
                         {RegistryRoot::LocalMachine, std::string(kWowAppPaths) + "Code.exe"}}));
}

TEST_F(Lookup, RegistryValuesAreDecodedExpandedAndChecked) {
  std::string key = std::string(kUserAppPaths) + "app.exe";
  std::string wow = std::string(kWowAppPaths) + "app.exe";
  fake.environment->variables["ProgramFiles"] = "C:\\Program Files";
  fake.files->add_file("C:\\Program Files\\App\\app.exe");

  // A registered path at which nothing exists leads to the next source.
  fake.registry->set_text(RegistryRoot::CurrentUser, key, u"C:\\gone\\app.exe");
  fake.registry->set_text(RegistryRoot::LocalMachine, key, u"  %ProgramFiles%\\App\\app.exe  ");
  EXPECT_EQ(find("app"), "C:\\Program Files\\App\\app.exe");

  // Too short, empty and other unusable values are passed over.
  fake.registry->values[{RegistryRoot::CurrentUser, key}] = "A";
  fake.registry->set_text(RegistryRoot::LocalMachine, key, u"   ");
  // The text ends at the first NUL, so "junk" does not become part of the path.
  fake.registry->set_text(RegistryRoot::LocalMachine, wow,
                          std::u16string(u"\"C:\\Program Files\\App\\app.exe\"") + u'\0' + u"junk");
  EXPECT_EQ(find("app"), "C:\\Program Files\\App\\app.exe");
  // No file exists at this path and the WOW6432Node key is the last source, so nothing is found.
  fake.registry->set_text(RegistryRoot::LocalMachine, wow, u"C:\\Program Files\\App\\app.com");
  EXPECT_EQ(find("app"), std::nullopt);
}

}  // namespace
}  // namespace velmora::desktop
