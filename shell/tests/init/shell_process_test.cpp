// The shell as a process of its own: what stays behind when it ends or is killed, and how its
// fatal start-up failures end it.
#include <signal.h>

#include <random>
#include <thread>

#include "server/child_process.hpp"
#include "server/harness.hpp"
#include "support/run_program.hpp"

namespace velmora::init {
namespace {

using testing::eventually;
using testing::process_running;

class ShellProcess : public testing::SidecarTest {
 protected:
  std::string shell = std::string(VELMORA_FIXTURES_DIR) + "/headless_shell";

  std::vector<std::string> argv(const std::string& sidecar, const std::string& windows,
                                const std::string& end) {
    return {shell, (home / "logs").string(), sidecar, windows, end};
  }

  void database_present() {
    std::filesystem::create_directories(home / "data" / "velmora");
    testing::write_file(home / "data" / "velmora" / "velmora.db", "");
  }

  // The stub and the process it started, once both are reported.
  std::pair<pid_t, pid_t> sidecar_and_child() {
    std::optional<pid_t> child;
    EXPECT_TRUE(eventually(
        [&] { return (child = testing::reported_pid(report_path(), "child")).has_value(); }));
    return {sidecar_pid().value_or(-1), child.value_or(-1)};
  }
};

TEST_F(ShellProcess, AKilledShellLeavesNoSidecarBehind) {
  script({"spawn-child", "block"});
  auto args = argv(testing::stub_sidecar_path(), "ok", "stay");
  auto running = server::spawn_child({args[0], {args.begin() + 1, args.end()}, {}, {}});
  ASSERT_TRUE(running) << running.error().message;
  auto [sidecar, child] = sidecar_and_child();
  ASSERT_TRUE(process_running(sidecar) && process_running(child));

  ASSERT_EQ(::kill(running->pid(), SIGKILL), 0);
  EXPECT_TRUE(
      eventually([s = sidecar, c = child] { return !process_running(s) && !process_running(c); }));
}

// Killed at random moments of its start, before, while and after the sidecar starts a process
// of its own: nothing that the shell started outlives it, and the guard goes too.
TEST_F(ShellProcess, AShellKilledAtAnyMomentOfItsStartLeavesNothingBehind) {
  script({"spawn-child", "block"});
  const std::string marker = "STUB_SIDECAR_REPORT=" + report_path().string();
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> moment_us(0, 60'000);
  for (int round = 0; round < 30; ++round) {
    auto args = argv(testing::stub_sidecar_path(), "ok", "stay");
    auto running = server::spawn_child({args[0], {args.begin() + 1, args.end()}, {}, {}});
    ASSERT_TRUE(running) << running.error().message;
    const int moment = moment_us(random);
    std::this_thread::sleep_for(std::chrono::microseconds(moment));
    ASSERT_EQ(::kill(running->pid(), SIGKILL), 0);
    EXPECT_TRUE(eventually([&] { return testing::processes_with(marker).empty(); }))
        << "killed " << moment << " us after its start";
  }
}

TEST_F(ShellProcess, AnEndedShellLeavesNoSidecarBehind) {
  database_present();
  script({"serve ok 0", "spawn-child", "block"});
  auto result = testing::run_program(argv(testing::stub_sidecar_path(), "ok", "exit-when-done"),
                                     {{"NO_COLOR", "1"}});
  EXPECT_EQ(result.exit_status, 0) << result.err;
  auto [sidecar, child] = sidecar_and_child();
  EXPECT_TRUE(
      eventually([s = sidecar, c = child] { return !process_running(s) && !process_running(c); }));
  EXPECT_NE(result.err.find(" INFO velmora_command_lib: Killed server\n"), std::string::npos);
}

TEST_F(ShellProcess, FatalStartUpFailuresExitWith101) {
  struct Case {
    std::string sidecar;
    std::string windows;
    bool migration;  // no database file, and a migration that outlasts a second
    std::string message;
  };
  const std::vector<Case> cases{
      {(home / "missing").string(), "ok", false,
       "Failed to spawn velmora: No such file or directory (os error 2)"},
      {testing::stub_sidecar_path(), "fail-main", false,
       "Failed to create main window: no display"},
      {testing::stub_sidecar_path(), "fail-loading", true,
       "Failed to create loading window: no display"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(home / "data");
    std::filesystem::remove(report_path());
    if (!c.migration) database_present();
    script({c.migration ? "out sqlite-migration:1" : "serve ok 0", "spawn-child", "block"});
    auto result = testing::run_program(argv(c.sidecar, c.windows, "stay"), {{"NO_COLOR", "1"}});
    EXPECT_EQ(result.exit_status, 101) << c.message << "\n" << result.err;
    EXPECT_NE(result.err.find("\n" + c.message + "\n"), std::string::npos) << result.err;
    // The shell may end before the stub got as far as starting its own process.
    for (const auto& line : report()) {
      if (line.rfind("pid ", 0) != 0 && line.rfind("child ", 0) != 0) continue;
      auto pid = static_cast<pid_t>(std::stol(line.substr(line.find(' ') + 1)));
      EXPECT_TRUE(eventually([&] { return !process_running(pid); })) << c.message << ": " << line;
    }
  }
}

}  // namespace
}  // namespace velmora::init
