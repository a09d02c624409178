/*
 * Runs sync_cli and its task against small shell scripts that stand in for the installed and the
 * bundled program under a temporary home. A script's output, exit status and permissions choose
 * the path taken, and the returned message or the captured log shows the result. The installed
 * program is asked first, and the bundled one only if that gave a readable version. The last tests
 * cover programs that hang: the time limit, and the worker that must stay free meanwhile.
 */
#include "cli/sync_cli.hpp"

#include <sys/stat.h>

#include "server/harness.hpp"

namespace velmora::cli {
namespace {

using testing::write_file;

class SyncCli : public testing::SidecarTest {
 protected:
  std::filesystem::path installed = home / ".velmora" / "bin" / "velmora";
  std::filesystem::path bundled = home / "bin" / "velmora-cli";

  void SetUp() override {
    std::filesystem::create_directories(installed.parent_path());
    std::filesystem::create_directories(bundled.parent_path());
    // One worker: a check that held it would stall every other task of the run time.
    app = fw::App::create({"Velmora", "com.velmora.center", "4.0.4"}, 1);
    // Directs the lookup of the bundled program to the script at `bundled`.
    app->state().manage(
        std::make_shared<server::SidecarProgramOverride>(server::SidecarProgramOverride{bundled}));
  }

  // A program that records that it ran and then does `body`.
  void program(const std::filesystem::path& path, const std::string& body, bool executable = true) {
    // The marker is written before the body runs, so a script that fails or hangs still counts as
    // having run.
    write_file(path, "#!/bin/sh\necho ran >> '" + path.string() + ".ran'\n" + body + "\n");
    ::chmod(path.c_str(), executable ? 0755 : 0644);
  }
  bool ran(const std::filesystem::path& path) const {
    return std::filesystem::exists(path.string() + ".ran");
  }

  // Reduces the result to one string, "ok" or the error message, so that cases can be compared in
  // a table. The limit of 10 s leaves room for a slow machine.
  std::string outcome() {
    auto synced = sync_cli(*app, std::chrono::milliseconds(10'000));
    return synced ? std::string("ok") : synced.error().message;
  }
};

TEST_F(SyncCli, WithoutAnInstalledCopyNothingRuns) {
  // A working bundled program is present, so the missing marker at the end shows that it was not
  // started, not that it was absent.
  program(bundled, "echo 1.0.0");
  {
    // HOME is unset for the first call only. The second has a home but no installed file, and both
    // log the same line, hence the count of 2.
    testing::ScopedEnv no_home("HOME", std::nullopt);
    EXPECT_EQ(outcome(), "ok");
  }
  EXPECT_EQ(outcome(), "ok");
  EXPECT_EQ(
      logs.count(" INFO velmora_command_lib::cli: No CLI installation found, skipping sync\n"), 2u);
  EXPECT_FALSE(ran(bundled));
}

TEST_F(SyncCli, ComparesTheInstalledCopyWithTheBundledOne) {
  struct Case {
    std::string installed;  // the programs' bodies
    std::string bundled;
    std::string outcome;
  };
  // In this table the refusal marks the cases in which the comparison decided that a sync is
  // needed.
  const std::string refusal = "CLI installation is only supported on macOS & Linux";
  // Blanks and newlines around the version are dropped. 1.3.0-beta.11 is newer than 1.3.0-beta.2,
  // and build metadata counts: 1.2.0 is older than 1.2.0+1. A non-zero exit is a failure even when
  // a valid version was printed.
  const std::vector<Case> cases{
      {"printf '\\n  1.2.3 \\n\\n'", "echo 1.2.3", "ok"},
      {"echo 1.3.0", "echo 1.2.9", "ok"},
      {"echo 1.2.9", "echo 1.3.0", refusal},
      {"echo 1.3.0-beta.2", "echo 1.3.0", refusal},
      {"echo 1.3.0-beta.11", "echo 1.3.0-beta.2", "ok"},
      {"echo 1.2.0", "echo 1.2.0+1", refusal},
      {"echo 1.0.0; exit 1", "echo 1.0.0", "Failed to get CLI version"},
      {"echo 1.0.0", "exit 2", "Bundled CLI failed to report version"},
      {"echo 1.0.0", "echo garbage",
       "Failed to parse bundled CLI version 'garbage': unexpected character 'g' while parsing "
       "major version number"},
  };
  for (const auto& c : cases) {
    program(installed, c.installed);
    program(bundled, c.bundled);
    EXPECT_EQ(outcome(), c.outcome) << c.installed << " / " << c.bundled;
  }
  // The captured log covers the whole loop, so these lines are found by the version pair of their
  // case.
  EXPECT_TRUE(
      logs.find(" INFO velmora_command_lib::cli: Installed CLI is older than bundled, "
                "syncing cli_version=1.2.9 bundled_version=1.3.0\n"))
      << logs.dump();
  EXPECT_TRUE(
      logs.find(" INFO velmora_command_lib::cli: Installed CLI is up to date with "
                "bundled, skipping sync cli_version=1.3.0 bundled_version=1.2.9\n"));
}

TEST_F(SyncCli, UnreadableVersionsStopBeforeTheBundledProgram) {
  // The bundled script would succeed, so only the order of the checks can keep its marker from
  // appearing.
  program(bundled, "echo 1.0.0");
  program(installed, "echo velmora 1.2.3");
  EXPECT_EQ(outcome(),
            "Failed to parse CLI version 'velmora 1.2.3': unexpected character 'v' while parsing "
            "major version number");
  EXPECT_FALSE(ran(bundled));

  // Without the execute bit the start itself fails, so the message carries the system error
  // instead of the bare text for a bad exit status.
  program(installed, "echo 1.0.0", false);
  EXPECT_EQ(outcome(), "Failed to get CLI version: Permission denied (os error 13)");
}

TEST_F(SyncCli, BundledProgramProblems) {
  program(installed, "echo 1.0.0");
  // The bundled script has not been written yet at this point; the next step creates it without
  // the execute bit.
  EXPECT_EQ(outcome(), "Bundled sidecar not found, cannot determine target version");
  program(bundled, "echo 1.0.0", false);
  EXPECT_EQ(outcome(), "Failed to query bundled CLI version: Permission denied (os error 13)");
}

TEST_F(SyncCli, AHungProgramIsKilledWithWhatItStarted) {
  auto pid_file = home / "sleeper.pid";
  // The shell puts the sleeper in the background, records its id and waits for it. Killing just
  // the shell would leave the sleeper running, which is what the last check would notice.
  program(installed, "sleep 1000 & echo $! > '" + pid_file.string() + "'\nwait");
  // Long enough for the shell to have started its own process even on a busy machine.
  auto synced = sync_cli(*app, std::chrono::milliseconds(2000));
  ASSERT_FALSE(synced);
  EXPECT_EQ(synced.error().message,
            "Failed to get CLI version: the program did not exit within 2 s and was killed");
  auto sleeper = static_cast<pid_t>(std::stol(testing::read_file(pid_file)));
  // Polled, because the sleeper may take a moment to disappear after the kill.
  EXPECT_TRUE(testing::eventually([&] { return !testing::process_running(sleeper); }));
}

TEST_F(SyncCli, AHangingProgramHoldsNoWorkerOfTheRunTime) {
  auto pid_file = home / "hanging.pid";
  // exec replaces the shell, so the recorded id is that of the sleeping program and killing it
  // ends the whole program.
  program(installed, "echo $$ > '" + pid_file.string() + "'\nexec sleep 1000");
  app->runtime().spawn(sync_cli_task(app));
  pid_t hanging = 0;
  ASSERT_TRUE(testing::eventually([&] {
    auto text = std::filesystem::exists(pid_file) ? testing::read_file(pid_file) : "";
    // The file can exist before its content is complete. The newline shows that the id is whole,
    // and std::stol would throw on empty text.
    if (!text.ends_with('\n')) return false;
    hanging = static_cast<pid_t>(std::stol(text));
    return true;
  }));

  // The closure has a name because its capture lives in the closure object, not in the coroutine
  // frame, and must outlast the coroutine.
  auto still_hanging = [hanging]() -> boost::asio::awaitable<bool> {
    co_return testing::process_running(hanging);
  };
  // The run time has one worker, so this task can finish only if the waiting check has given it
  // up. The true result shows that the program was still running at that time.
  EXPECT_TRUE(testing::run_task(*app, still_hanging()));
  ::kill(hanging, SIGKILL);
  // Death by a signal gives the same message as a non-zero exit, with no system error behind it.
  EXPECT_TRUE(
      logs.wait_for(" ERROR velmora_command_lib: Failed to sync CLI: Failed to get CLI version\n"))
      << logs.dump();
}

TEST_F(SyncCli, TheTaskLogsTheFailure) {
  program(installed, "echo 1.2.9");
  program(bundled, "echo 1.3.0");
  // The test takes no result from the task, so the log is where the failure must show.
  testing::run_task(*app, sync_cli_task(app));
  EXPECT_TRUE(
      logs.find(" ERROR velmora_command_lib: Failed to sync CLI: CLI installation is only "
                "supported on macOS & Linux\n"))
      << logs.dump();
}

}  // namespace
}  // namespace velmora::cli
