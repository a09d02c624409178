/*
 * Checks how a Windows command string or .cmd wrapper is turned into the path of an executable.
 * The first two tests run tables of text through pure string functions, while the fixture's tests
 * store a shim in a fake file system and resolve it there. Resolution draws on both the fake's
 * files and its environment variables, so each test registers its targets before resolving.
 */
#include "desktop/shims.hpp"

#include <gtest/gtest.h>

#include "support/fake_platform.hpp"

namespace velmora::desktop {
namespace {

// Expansion is a single pass: the value of P, 50%x%, is inserted as it stands and its %x% is not
// looked up again.
TEST(ExpandEnvVars, ReferencesAndPercentSigns) {
  testing::FakeEnvironment environment;
  environment.variables = {
      {"ProgramFiles", "C:\\Program Files"}, {"P", "50%x%"}, {"MY VAR", "spaced"}};
  struct Case {
    std::string text;
    std::string expanded;
  };
  const Case cases[] = {
      {"%ProgramFiles%\\Code\\code.exe", "C:\\Program Files\\Code\\code.exe"},
      {"100%% sure", "100% sure"},
      {"C:\\%unclosed", "C:\\%unclosed"},
      // The closing sign of a kept reference never opens another.
      {"%NOPE%x%P", "%NOPE%x%P"},
      {"%NOPE%%P%", "%NOPE%50%x%"},
      {"%P%", "50%x%"},
      {"%MY VAR%", "spaced"},
      {"no references", "no references"},
  };
  for (const auto& c : cases) EXPECT_EQ(expand_env_vars(c.text, environment), c.expanded) << c.text;
}

// A quoted part without .exe does not end the search: the opening quote is dropped and the text
// runs to the first .exe, inner quote included. The match ignores case and needs no word end, so
// tool.exeutable is cut to tool.exe.
TEST(ExtractExePath, QuotedAndUnquotedCommands) {
  struct Case {
    std::string command;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"\"C:\\Program Files\\App\\app.exe\" --flag \"%1\"", "C:\\Program Files\\App\\app.exe"},
      {"C:\\App\\app.exe,0", "C:\\App\\app.exe"},
      {"\"C:\\No Exe\" C:\\bin\\tool.exe -x", "C:\\No Exe\" C:\\bin\\tool.exe"},
      {"\"C:\\App\\app.exe", "C:\\App\\app.exe"},
      {"  C:\\APP\\APP.EXE  ", "C:\\APP\\APP.EXE"},
      {"C:\\bin\\tool.exeutable", "C:\\bin\\tool.exe"},
      {"\"   \" C:\\x.exe", "   \" C:\\x.exe"},
      {"C:\\bin\\tool.com", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_exe_path(c.command), c.path) << c.command;
}

class Shims : public ::testing::Test {
 protected:
  testing::FakePlatform fake;
  // Declared after the fake, since members are initialised in order and this one is built from it.
  os::Platform platform = fake.platform();

  std::optional<std::string> resolve(const std::string& content) {
    fake.files->add_file("C:\\npm\\bin\\tool.cmd", content);
    return resolve_cmd_shim("C:\\npm\\bin\\tool.cmd", platform);
  }
};

TEST_F(Shims, ShimFolderReferenceClimbsAndNormalisesSeparators) {
  fake.files->add_file("C:\\npm\\node.exe");
  fake.files->add_file("C:\\npm\\bin\\lib\\cli.exe");
  fake.files->add_file("C:\\root.exe");
  EXPECT_EQ(resolve("@\"%~dp0..\\node.exe\" \"%~dp0\\lib\\cli.js\" %*"), "C:\\npm\\node.exe");
  EXPECT_EQ(resolve("\"%~DP0/lib/./cli.exe\""), "C:\\npm\\bin\\lib\\cli.exe");
  // Four climbs from C:\npm\bin, only two folders deep, stop at the drive root.
  EXPECT_EQ(resolve("\"%~dp0..\\..\\..\\..\\root.exe\""), "C:\\root.exe");
}

TEST_F(Shims, FirstExistingExecutableWins) {
  fake.files->add_file("C:\\a\\first.exe");
  fake.files->add_file("C:\\b\\second.exe");
  fake.environment->variables["TOOLS"] = "C:\\b";
  EXPECT_EQ(resolve("\"C:\\gone\\x.exe\" \r\n\"C:\\a\\first.exe\" \"C:\\b\\second.exe\""),
            "C:\\a\\first.exe");
  EXPECT_EQ(resolve("\"%TOOLS%\\second.exe\""), "C:\\b\\second.exe");
}

TEST_F(Shims, UnresolvableShimsGiveNothing) {
  // This target exists, so a missing file cannot explain the empty results that follow.
  fake.files->add_file("C:\\b\\second.exe");
  // A variable the shim sets for itself is not in the program's environment.
  EXPECT_EQ(resolve("@SET \"_prog=C:\\b\"\n\"%_prog%\\second.exe\" %*"), std::nullopt);
  std::string utf16;
  // A zero byte after each character makes UTF-16LE, matching the FF FE mark put in front.
  for (char c : std::string("\"C:\\b\\second.exe\"")) utf16 += std::string{c, '\0'};
  EXPECT_EQ(resolve("\xFF\xFE" + utf16), std::nullopt);
  EXPECT_EQ(resolve(""), std::nullopt);
  EXPECT_EQ(resolve_cmd_shim("C:\\absent.cmd", platform), std::nullopt);
  // The padding alone exceeds the limit by one byte, although a valid reference follows it.
  EXPECT_EQ(resolve(std::string(kShimSizeLimit + 1, ' ') + "\"C:\\b\\second.exe\""), std::nullopt);
}

}  // namespace
}  // namespace velmora::desktop
