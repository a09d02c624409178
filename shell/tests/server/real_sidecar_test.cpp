// The supervision with the real sidecar, velmora-cli, built beside the test program.
#include "cli/sync_cli.hpp"
#include "init/init_commands.hpp"
#include "init/init_state.hpp"
#include "init/startup.hpp"
#include "init/startup_steps.hpp"
#include "lib/typed_events.hpp"
#include "server/harness.hpp"
#include "server/kill.hpp"
#include "windows/window_layer.hpp"

namespace velmora::server {
namespace {

using testing::eventually;

class AnsweringWindows : public windows::WindowLayer {
 public:
  boost::asio::awaitable<fw::Result<void>> create_main_window() override {
    created.fetch_add(1);
    co_return fw::Result<void>{};
  }
  boost::asio::awaitable<fw::Result<void>> create_loading_window() override {
    loading.fetch_add(1);
    co_return fw::Result<void>{};
  }
  fw::Result<void> close_window(std::string_view) override { return {}; }
  std::atomic<int> created{0};
  std::atomic<int> loading{0};
};

// No program override: the sidecar is found where the shell looks for it.
class RealSidecar : public ::testing::Test {
 protected:
  testing::TempDir home;
  testing::ScopedEnv home_env{"HOME", home.path().string()};
  testing::ScopedEnv data_env{"XDG_DATA_HOME", (home / "data").string()};
  testing::ScopedEnv port_env{"VELMORA_PORT", std::nullopt};
  testing::LogLines logs;
  fw::AppHandle app = make_app();

  static fw::AppHandle make_app() {
    auto made = fw::App::create({"Velmora", "com.velmora.center", "4.0.4"}, 4);
    mount_events(*made, make_event_registry());
    return made;
  }
};

TEST_F(RealSidecar, StartUpFollowsTheMigrationAndTheHealthCheck) {
  std::mutex mutex;
  std::vector<std::string> progress;
  app->events().listen("sqlite-migration-progress", fw::EventTarget::app(),
                       [&](const std::string& payload) {
                         std::lock_guard lock(mutex);
                         progress.push_back(payload);
                       });
  auto windows = std::make_shared<AnsweringWindows>();
  app->state().manage<windows::WindowLayer>(windows);
  auto task = boost::asio::co_spawn(app->runtime().executor(), init::startup_task(app),
                                    boost::asio::use_future);
  ASSERT_TRUE(logs.wait_for(" INFO velmora_command_lib: Loading done\n")) << logs.dump();
  // A migration slower than the loading deadline shows the loading window, whose page answers
  // once it saw the end; start-up waits for that answer.
  if (windows->loading.load() > 0) emit_typed(*app, LoadingWindowComplete{});
  // Whether "Sqlite file not found" is logged depends on a race: the shell looks for the
  // database after the sidecar started, and a quick sidecar has created it by then.
  EXPECT_TRUE(logs.find(" INFO velmora_command_lib: Sidecar health check OK\n")) << logs.dump();
  EXPECT_EQ(logs.count("sqlite-migration:"), 0u) << logs.dump();
  EXPECT_EQ(windows->created.load(), 1);
  {
    std::lock_guard lock(mutex);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), R"({"type":"Done"})");
  }
  EXPECT_TRUE(std::filesystem::exists(home / "data" / "velmora" / "velmora.db"));

  // The connection data reaches the running server.
  auto config = init::get_server_config(*app->state().get<init::ServerReadyState>());
  ASSERT_TRUE(config);
  EXPECT_TRUE(testing::run_task(*app, probe_health(config->server_url, config->password)));
  EXPECT_FALSE(testing::run_task(*app, probe_health(config->server_url, std::string("wrong"))));

  kill_sidecar(*app);
  EXPECT_TRUE(logs.wait_for(
      " INFO sidecar: velmora_command_lib::cli: Sidecar terminated code=None signal=Some(9)\n"));
  ASSERT_EQ(task.wait_for(testing::kPatience), std::future_status::ready);
}

TEST_F(RealSidecar, AnExistingDatabaseStartsWithoutMigrationLines) {
  std::filesystem::create_directories(home / "data" / "velmora");
  // A first run makes the database; the second finds it.
  for (int run = 0; run < 2; ++run) {
    auto started = start_sidecar(app, "127.0.0.1", *init::pick_server_port(), "pw");
    ASSERT_TRUE(started) << started.error().message;
    auto outcome = testing::run_task(*app, started->health->join());
    EXPECT_TRUE(outcome.result) << logs.dump();
    if (run == 0) {
      EXPECT_TRUE(started->migration_done->is_set());
    } else {
      EXPECT_FALSE(started->migration_done->is_set());
    }
    auto killed = started->child.kill();
    ASSERT_TRUE(killed) << killed.error().message;
    ASSERT_TRUE(eventually([&] { return started->ended->is_set(); })) << logs.dump();
  }
}

TEST_F(RealSidecar, TheInstalledCopyIsComparedWithIt) {
  auto installed = home / ".velmora" / "bin" / "velmora";
  std::filesystem::create_directories(installed.parent_path());
  testing::write_script(installed, "echo 0.0.1\n");
  auto synced = cli::sync_cli(*app);
  ASSERT_FALSE(synced);
  EXPECT_EQ(synced.error().message, "CLI installation is only supported on macOS & Linux");
}

}  // namespace
}  // namespace velmora::server
