#include "server/sidecar.hpp"

#include <sys/socket.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string_view>

#include "cli/sqlite_migration.hpp"
#include "server/harness.hpp"
#include "server/kill.hpp"

namespace velmora::server {
namespace {

using testing::eventually;
using testing::process_running;
using testing::run_task;

class Sidecar : public testing::SidecarTest {
 protected:
  std::optional<StartedSidecar> start(std::uint16_t port = 4321) {
    auto started = start_sidecar(app, "127.0.0.1", port, "secret-password");
    if (!started) {
      ADD_FAILURE() << started.error().message;
      return std::nullopt;
    }
    return std::move(*started);
  }

  void keep(StartedSidecar& started) {
    auto state = std::make_shared<ServerState>();
    state->child.emplace(std::move(started.child));
    app->state().manage(state);
  }

  static std::string cli_line(const std::string& message) {
    return " INFO sidecar: velmora_command_lib::cli: " + message + "\n";
  }
};

// The voluntary switches of every thread of this process but the calling one: each is a
// wake-up from a wait.
std::uint64_t wake_ups_of_other_threads() {
  std::uint64_t total = 0;
  const auto self = std::to_string(::gettid());
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    if (task.path().filename() == self) continue;
    std::ifstream status(task.path() / "status");
    constexpr std::string_view kKey = "voluntary_ctxt_switches:";
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with(kKey)) total += std::stoull(line.substr(kKey.size()));
    }
  }
  return total;
}

TEST_F(Sidecar, StartsWithTheArgumentsEnvironmentAndStandardInput) {
  testing::ScopedEnv inherited("STUB_INHERITED", "yes");
  script({"wait-stdin-eof", "block"});
  auto started = start(4321);
  ASSERT_TRUE(started);
  ASSERT_TRUE(eventually([&] { return report().size() > 2 && report().back() == "stdin-eof"; }));

  auto pid = sidecar_pid();
  std::vector<std::string> expected{
      "pid " + std::to_string(*pid),
      "pgid " + std::to_string(*pid),  // a process group of its own
      "arg --print-logs",
      "arg --log-level",
      "arg WARN",
      "arg serve",
      "arg --hostname",
      "arg 127.0.0.1",
      "arg --port",
      "arg 4321",
      "env VELMORA_SERVER_USERNAME=velmora",
      "env VELMORA_SERVER_PASSWORD=secret-password",
      "env VELMORA_EXPERIMENTAL_ICON_DISCOVERY=true",
      "env VELMORA_EXPERIMENTAL_FILEWATCHER=true",
      "env VELMORA_CLIENT=desktop",
      "env XDG_STATE_HOME=" + (home / "data" / "com.velmora.center").string(),
      "env STUB_INHERITED=yes",
      "stdin null",
      "stdin-eof"};
  EXPECT_EQ(report(), expected);
  EXPECT_TRUE(logs.find(" INFO velmora_command_lib::cli: Spawning sidecar port=4321\n"));
}

TEST_F(Sidecar, LogsEachLineOfBothOutputsInOrder) {
  script({"out first", "err on stderr", "out carriage\\rinside", "out crlf ended\\r",
          "err \\xff\\xfe not text", "err stderr goes on", "out sqlite-migration: 42",
          "raw-out no line feed", "exit 3"});
  auto started = start();
  ASSERT_TRUE(started);
  ASSERT_TRUE(logs.wait_for(cli_line("no line feed")));
  ASSERT_TRUE(logs.wait_for(cli_line("stderr goes on")));
  ASSERT_TRUE(logs.wait_for(cli_line("Sidecar terminated code=Some(3) signal=None")));

  auto first = logs.find(cli_line("first"));
  auto carriage = logs.find(cli_line("carriage\rinside"));
  auto crlf = logs.find(cli_line("crlf ended"));
  auto last = logs.find(cli_line("no line feed"));
  ASSERT_TRUE(first && carriage && crlf && last) << logs.dump();
  EXPECT_LT(*first, *carriage);
  EXPECT_LT(*carriage, *crlf);
  EXPECT_LT(*crlf, *last);

  auto stderr_first = logs.find(cli_line("on stderr"));
  auto invalid = logs.find(
      " ERROR sidecar: velmora_command_lib::cli: stream did not contain "
      "valid UTF-8\n");
  auto after_invalid = logs.find(cli_line("stderr goes on"));
  ASSERT_TRUE(stderr_first && invalid && after_invalid) << logs.dump();
  EXPECT_LT(*stderr_first, *invalid);
  EXPECT_LT(*invalid, *after_invalid);
  EXPECT_EQ(logs.count("sqlite-migration"), 0u) << logs.dump();
}

TEST_F(Sidecar, MigrationLinesBecomeEvents) {
  std::mutex mutex;
  std::vector<std::string> payloads;
  app->events().listen("sqlite-migration-progress", fw::EventTarget::app(),
                       [&](const std::string& payload) {
                         std::lock_guard lock(mutex);
                         payloads.push_back(payload);
                       });
  // One stream: lines of the two streams have no order between them.
  script(
      {"out sqlite-migration:7", "out sqlite-migration:done", "out sqlite-migration:9", "exit 0"});
  auto started = start();
  ASSERT_TRUE(started);
  ASSERT_TRUE(logs.wait_for(cli_line("sqlite-migration:9")));
  std::lock_guard lock(mutex);
  EXPECT_EQ(payloads,
            (std::vector<std::string>{R"({"type":"InProgress","value":7})", R"({"type":"Done"})"}));
}

TEST_F(Sidecar, HealthWaiterReportsAnEarlyExit) {
  script({"exit 3"});
  auto started = start();
  ASSERT_TRUE(started);
  auto outcome = run_task(*app, started->health->join());
  ASSERT_FALSE(outcome.task_failure);
  ASSERT_FALSE(outcome.result);
  EXPECT_EQ(outcome.result.error().message,
            "Sidecar terminated before becoming healthy (code=Some(3) signal=None)");
}

TEST_F(Sidecar, KillEndsTheSidecarAndWhatItStarted) {
  kill_sidecar(*app);
  EXPECT_TRUE(logs.find(" INFO velmora_command_lib: Server not running\n"));

  script({"spawn-child", "block"});
  auto started = start();
  ASSERT_TRUE(started);
  auto pid = sidecar_pid();
  std::optional<pid_t> child;
  ASSERT_TRUE(eventually(
      [&] { return (child = testing::reported_pid(report_path(), "child")).has_value(); }));
  keep(*started);

  kill_sidecar(*app);
  EXPECT_TRUE(logs.find(" INFO velmora_command_lib: Killed server\n"));
  ASSERT_TRUE(logs.wait_for(cli_line("Sidecar terminated code=None signal=Some(9)")));
  EXPECT_TRUE(eventually([&] { return !process_running(*pid) && !process_running(*child); }));

  kill_sidecar(*app);
  EXPECT_TRUE(logs.find(" INFO velmora_command_lib: Server state missing\n"));
}

// Fifty sidecars, each ended at a random moment of its start or while both of its outputs
// stream: by the kill request or, once it runs, by a
// signal from outside. Every kill request is taken and the watcher sees every end.
// The moments span the start (tens of milliseconds, the whole span under the sanitizers) and a
// full round of the health waiter (a probe, then 100 ms of pause); later ones meet nothing new.
TEST_F(Sidecar, EveryEndIsSeenWhateverTheMomentOfTheKill) {
  script({"chatter"});
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> moment_us(0, 150'000);
  for (int round = 0; round < 50; ++round) {
    std::filesystem::remove(report_path());
    auto started = start();
    ASSERT_TRUE(started);
    const bool from_outside = round % 2 == 1;
    std::optional<pid_t> pid;
    if (from_outside) pid = sidecar_pid();
    const int moment = moment_us(random);
    std::this_thread::sleep_for(std::chrono::microseconds(moment));
    if (from_outside) {
      ASSERT_TRUE(pid);
      ASSERT_EQ(::kill(*pid, SIGKILL), 0);
    } else {
      ASSERT_TRUE(started->child.kill());
    }
    EXPECT_TRUE(eventually([&] { return started->ended->is_set(); }))
        << "round " << round << (from_outside ? ", killed from outside " : ", asked to stop ")
        << moment << " us after the start";
    auto outcome = run_task(*app, started->health->join());
    EXPECT_FALSE(outcome.result) << "round " << round;
    // Every line it wrote is logged before the next starts: nothing is left in flight.
    EXPECT_TRUE(eventually([&] { return started->drained->is_set(); })) << "round " << round;
  }
  EXPECT_EQ(logs.count("Sidecar terminated code=None signal=Some(9)"), 50u) << logs.dump();
}

// While the sidecar runs and nothing is asked of it, the supervision sleeps: no timer wakes the
// run time's threads, so a shell at rest costs no CPU.
TEST_F(Sidecar, SupervisionSleepsWhileTheSidecarRuns) {
  script({"block"});
  auto spawned = spawn_sidecar(app, "127.0.0.1", 4321, "secret-password");
  ASSERT_TRUE(spawned) << spawned.error().message;
  ASSERT_TRUE(sidecar_pid());
  // The start's own work settles first: a quiet 300 ms, which a busy machine may take seconds
  // to reach. A timer that keeps waking the threads never lets it, and the count below fails.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (auto last = wake_ups_of_other_threads(); std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto now = wake_ups_of_other_threads();
    if (now == last) break;
    last = now;
  }
  const auto before = wake_ups_of_other_threads();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_LT(wake_ups_of_other_threads() - before, 5u);
  ASSERT_TRUE(spawned->child.kill());
  EXPECT_TRUE(eventually([&] { return spawned->ended->is_set(); }));
}

TEST_F(Sidecar, KillAfterTheExitStillReports) {
  script({"exit 0"});
  auto started = start();
  ASSERT_TRUE(started);
  ASSERT_TRUE(logs.wait_for(cli_line("Sidecar terminated code=Some(0) signal=None")));
  keep(*started);
  kill_sidecar(*app);
  EXPECT_TRUE(logs.find(" INFO velmora_command_lib: Killed server\n"));
}

TEST_F(Sidecar, LaunchFailuresCarryTheirCause) {
  app = fw::App::create({"Velmora", "com.velmora.center", "4.0.4"}, 2);
  app->state().manage(std::make_shared<SidecarProgramOverride>(
      SidecarProgramOverride{home / "missing" / "velmora-cli"}));
  auto missing = start_sidecar(app, "127.0.0.1", 4321, "pw");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            "Failed to spawn velmora: No such file or directory (os error 2)");
}

TEST_F(Sidecar, ProgramPathIsBesideTheExecutable) {
  auto plain = fw::App::create({"Velmora", "com.velmora.center", "4.0.4"}, 1);
  auto path = sidecar_program_path(*plain);
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, std::filesystem::path(VELMORA_BIN_DIR) / "velmora-cli");
}

}  // namespace
}  // namespace velmora::server
