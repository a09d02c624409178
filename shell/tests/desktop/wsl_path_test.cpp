/*
 * Runs wsl_path against two shell scripts in a temporary folder that stand in for the launcher and
 * the path converter, and compares the text that comes back. The converter prints each argument it
 * receives between angle brackets, so an answer such as "<-u></tmp/~x>" shows exactly how the
 * arguments were split. The tests go through convert, which passes the live platform's launcher,
 * and PATH decides which scripts that launcher finds.
 */
#include "desktop/wsl_path.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.hpp"

namespace velmora::desktop {
namespace {

using velmora::testing::ScopedEnv;
using velmora::testing::TempDir;
using velmora::testing::write_script;

// Stub `wsl` and `wslpath` on PATH. The stub launcher runs the program behind "-e" as the
// distribution's user, whose home is a temporary folder; that user's login profile puts the
// stub `wslpath` on PATH, as a login shell in the distribution would find the real one.
class WslPath : public ::testing::Test {
 protected:
  void SetUp() override {
    // Any first argument but -e ends with status 97, so a call of another form can't pass
    // unnoticed. The exec hands the program's output and exit status straight to the caller.
    write_script(stubs / "wsl", "[ \"$1\" = -e ] || exit 97\nshift\nexport HOME=\"" +
                                    home.path().string() + "\"\nexec \"$@\"\n");
    // The path is $2 because the flag comes first. Patterns match the end of the path, so
    // "~/fail-loud" still selects its case once the home folder is put in front.
    write_script(stubs / "wslpath",
                 "case \"$2\" in\n"
                 "  *fail-loud) echo '  wslpath: bad path  ' >&2; exit 1 ;;\n"
                 "  *fail-quiet) printf '  \\n \\n' >&2; exit 2 ;;\n"
                 "  *empty) exit 0 ;;\n"
                 "  *bytes) printf 'a\\377b\\n'; exit 0 ;;\n"
                 "esac\n"
                 "for arg in \"$@\"; do printf '<%s>' \"$arg\"; done\nprintf '\\n'\n");
    // A login shell reads the system-wide profile first, which may replace PATH, so the stub
    // folder is put in front again here.
    velmora::testing::write_file(home / ".profile",
                                 "PATH=\"" + stubs.path().string() + ":$PATH\"\nexport PATH\n");
  }

  fw::Result<std::string> convert(const std::string& path, std::optional<WslPathMode> mode) {
    return wsl_path(path, mode, *os::live_platform()->launcher);
  }

  TempDir stubs;
  TempDir home;
  // Must stay below stubs, since members are initialised in order of declaration. The system
  // folders supply sh and touch.
  ScopedEnv path{"PATH", stubs.path().string() + ":/usr/bin:/bin"};
};

TEST_F(WslPath, FlagsAndTheDirectWay) {
  struct Case {
    std::string path;
    std::optional<WslPathMode> mode;
    std::string answer;
  };
  // No mode gives the same -u flag as Linux. A tilde that isn't the first character gets no
  // expansion, and an empty path still arrives as an argument of its own.
  const Case cases[] = {
      {"C:\\Users\\ada", std::nullopt, "<-u><C:\\Users\\ada>"},
      {"C:\\Users\\ada", WslPathMode::Linux, "<-u><C:\\Users\\ada>"},
      {"/mnt/c/Users", WslPathMode::Windows, "<-w></mnt/c/Users>"},
      {"/tmp/~x", std::nullopt, "<-u></tmp/~x>"},
      {"", std::nullopt, "<-u><>"},
  };
  for (const auto& c : cases) EXPECT_EQ(convert(c.path, c.mode).value(), c.answer) << c.path;
}

TEST_F(WslPath, HomeRelativeRestArrivesLiterally) {
  std::string h = home.path().string();
  // Were this text pasted into the shell's command, the touch calls would create the two files
  // checked for below.
  std::string hostile =
      "/a \"b\" $(touch " + h + "/pwned) `touch " + h + "/pwned2` \\n $HOME ';' *";
  struct Case {
    std::string path;
    std::string answer;
  };
  const Case cases[] = {
      {"~", "<-u><" + h + ">"},
      {"~/projects", "<-u><" + h + "/projects>"},
      {"~projects", "<-u><" + h + "projects>"},
      {"~" + hostile, "<-u><" + h + hostile + ">"},
  };
  for (const auto& c : cases) EXPECT_EQ(convert(c.path, std::nullopt).value(), c.answer);
  EXPECT_FALSE(std::filesystem::exists(home / "pwned"));
  EXPECT_FALSE(std::filesystem::exists(home / "pwned2"));
  // The script text is fixed and the part after the tilde travels as $1, so the shell never parses
  // it; "velmora-wslpath" only fills $0.
  EXPECT_EQ(wsl_path_arguments("~/x", WslPathMode::Windows),
            (std::vector<std::string>{"wsl", "-e", "sh", "-lc", "wslpath -w \"$HOME$1\"",
                                      "velmora-wslpath", "/x"}));
}

TEST_F(WslPath, OutputsAndFailures) {
  struct Case {
    std::string path;
    bool ok;
    std::string text;
  };
  // Error text is trimmed, and blank error output gives the general message. The lone byte 0xFF
  // comes back as U+FFFD; its literal is split so that the "b" isn't read as another hex digit.
  const Case cases[] = {
      {"fail-loud", false, "wslpath: bad path"},
      {"~/fail-loud", false, "wslpath: bad path"},
      {"fail-quiet", false, "wslpath failed"},
      {"empty", true, ""},
      {"bytes", true,
       "a\xEF\xBF\xBD"
       "b"},
  };
  for (const auto& c : cases) {
    auto answer = convert(c.path, std::nullopt);
    ASSERT_EQ(answer.has_value(), c.ok) << c.path;
    EXPECT_EQ(c.ok ? *answer : answer.error().message, c.text) << c.path;
  }
}

TEST_F(WslPath, MissingLauncher) {
  // This folder holds no wsl script, so starting the launcher itself fails.
  ScopedEnv empty_path("PATH", home.path().string());
  auto answer = convert("C:\\x", std::nullopt);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, "Failed to run wslpath: No such file or directory");
}

}  // namespace
}  // namespace velmora::desktop
