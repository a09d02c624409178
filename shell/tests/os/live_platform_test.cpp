/*
 * Runs the real platform services against temporary folders, changed environment variables and
 * small shell scripts. Programs that are waited for are judged by their captured output and exit
 * code. Detached programs can't be waited for, so their scripts leave a file behind and the test
 * polls for it through eventually(). Such a script writes under a temporary name and renames it at
 * the end, so the file never shows up half written.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "os/platform.hpp"
#include "os/process.hpp"
#include "support/temp_dir.hpp"

namespace velmora::os {
namespace {

using velmora::testing::ScopedEnv;
using velmora::testing::TempDir;
using velmora::testing::write_script;

// Waits for a condition with a generous limit instead of a fixed sleep.
template <class Condition>
bool eventually(Condition condition) {
  // At most 1000 tries with 10 ms between them, about ten seconds, ending at the first success.
  // The condition runs many times, so it must be cheap and repeatable.
  for (int i = 0; i < 1000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(LivePlatform, WhereSearchesPathForExecutablesOnly) {
  TempDir first, second;
  write_script(first / "velmora-probe", "exit 0\n");
  write_script(second / "velmora-probe", "exit 0\n");
  velmora::testing::write_file(second / "velmora-data", "not a program");
  // The doubled colon leaves an empty entry between the two folders; the result must still list
  // just the two programs, in PATH order.
  ScopedEnv path("PATH", first.path().string() + "::" + second.path().string());
  auto& where = *live_platform()->where;

  auto found = where.run("velmora-probe");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->exit_code, 0);
  EXPECT_EQ(found->out,
            (first / "velmora-probe").string() + "\n" + (second / "velmora-probe").string() + "\n");
  // A file that isn't executable, an unknown name, an empty name and a name with a slash all give
  // exit code 1. The result still holds a value, because finding nothing is not a failure to run.
  for (const char* missing : {"velmora-data", "velmora-absent", "", "./velmora-probe"}) {
    EXPECT_EQ(where.run(missing)->exit_code, 1) << missing;
  }
}

TEST(LivePlatform, RunCapturesBothOutputsAndTheExitCode) {
  TempDir dir;
  // The "read x" returns only once standard input ends or supplies a line, so a child left waiting
  // for input would hang here. The argument "a b" must arrive as one piece, without being split at
  // the blank.
  write_script(dir / "talk", "printf 'out %s' \"$1\"; printf 'err' >&2; read x; exit 3\n");
  auto ran = run_captured({(dir / "talk").string(), "a b"});
  ASSERT_TRUE(ran) << ran.error().message;
  EXPECT_EQ(ran->exit_code, 3);
  EXPECT_EQ(ran->out, "out a b");
  EXPECT_EQ(ran->err, "err");

  // A program that can't be started is an error with the system's message, not an exit code such
  // as the 127 a shell would give.
  auto missing = run_captured({(dir / "absent").string()});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No such file or directory");
}

TEST(LivePlatform, DetachedProgramsStartInTheirFolderAndLiveOn) {
  TempDir dir;
  write_script(dir / "note", "pwd > \"$1.tmp\" && mv \"$1.tmp\" \"$1\"\n");
  auto marker = (dir / "started").string();
  ASSERT_TRUE(live_platform()->launcher->start_detached(
      {{(dir / "note").string(), marker}, dir.path().string()}));
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(marker); }));
  EXPECT_EQ(velmora::testing::read_file(marker), dir.path().string() + "\n");

  // Being detached doesn't hide a failed start: the caller still gets the reason.
  auto refused = live_platform()->launcher->start_detached({{(dir / "absent").string()}, "/"});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("No such file or directory"), std::string::npos);
}

TEST(LivePlatform, OpenerChecksThePathOnlyWithoutAProgram) {
  TempDir dir;
  auto& opener = *live_platform()->opener;
  auto missing = opener.open((dir / "absent.txt").string(), std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No such file or directory");

  // A named program gets the path as its argument, existing or not.
  write_script(dir / "viewer", "printf '%s' \"$1\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0.seen\"\n");
  ASSERT_TRUE(opener.open("relative/absent.txt", (dir / "viewer").string()));
  // The script names its output after itself through $0. The relative path must arrive exactly as
  // given, not resolved against a folder.
  auto seen = dir / "viewer.seen";
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(seen); }));
  EXPECT_EQ(velmora::testing::read_file(seen), "relative/absent.txt");
}

TEST(LivePlatform, FilesAndEnvironment) {
  TempDir dir;
  velmora::testing::write_file(dir / "shim.cmd", "@echo off\n");
  auto& files = *live_platform()->files;
  // The second argument limits the size. The file has 10 bytes, so 100 is enough, while 4 gives an
  // error rather than the first four bytes.
  EXPECT_EQ(files.read((dir / "shim.cmd").string(), 100).value(), "@echo off\n");
  EXPECT_FALSE(files.read((dir / "shim.cmd").string(), 4));
  EXPECT_EQ(files.read(dir.path().string(), 100).error().message, "Is a directory");
  EXPECT_EQ(files.list(dir.path().string()).value(),
            std::vector<std::string>{(dir / "shim.cmd").string()});
  EXPECT_FALSE(files.list((dir / "absent").string()));

  auto& environment = *live_platform()->environment;
  ScopedEnv valid("VELMORA_TEST_VALUE", "x y");
  // The byte 0xFF never occurs in UTF-8, so the variable is set but reads as absent.
  ScopedEnv invalid("VELMORA_TEST_BYTES", "\xFF");
  EXPECT_EQ(environment.variable("VELMORA_TEST_VALUE"), "x y");
  EXPECT_EQ(environment.variable("VELMORA_TEST_BYTES"), std::nullopt);
  // The environment holds the text "VELMORA_TEST_VALUE=x y", which starts with this name, yet it
  // must not count as a match.
  EXPECT_EQ(environment.variable("VELMORA_TEST_VALUE=x"), std::nullopt);
  // The profile comes from the account database, whatever HOME says (a user without an
  // entry there has none).
  ScopedEnv home("HOME", dir.path().string());
  EXPECT_NE(environment.profile_folder(), dir.path().string());
}

}  // namespace
}  // namespace velmora::os
