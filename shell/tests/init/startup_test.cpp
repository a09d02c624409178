/*
 * Runs the whole start-up task against a scripted sidecar and checks what a user would notice:
 * which windows open and when, which phases the page hears and what is logged. A recording window
 * layer takes the place of real windows. Each test writes the sidecar's script, calls start(),
 * which also begins an await_initialization call as the page would, and then finish(), which waits
 * for both. Whether the database file exists beforehand decides if start-up takes the migration
 * path.
 */
#include "init/startup.hpp"

#include <sys/stat.h>

#include "init/init_commands.hpp"
#include "init/init_state.hpp"
#include "init/startup_steps.hpp"
#include "server/harness.hpp"
#include "windows/window_layer.hpp"

namespace velmora::init {
namespace {

using Clock = std::chrono::steady_clock;
using testing::eventually;

// Records what the start-up task asked of the windows, when, and what the log held then.
class RecordingWindows : public windows::WindowLayer {
 public:
  struct Call {
    std::string what;
    Clock::time_point at;
    bool healthy_then;  // "Sidecar health check OK" was logged already
  };

  // Keeps a reference, so the log must outlive the recorder. The fixture meets this by taking the
  // log from its base class, which is built before its own members.
  explicit RecordingWindows(const testing::LogLines& logs) : logs_(logs) {}

  boost::asio::awaitable<fw::Result<void>> create_main_window() override {
    record("main");
    co_return fw::Result<void>{};
  }
  boost::asio::awaitable<fw::Result<void>> create_loading_window() override {
    record("loading");
    co_return fw::Result<void>{};
  }
  fw::Result<void> close_window(std::string_view label) override {
    record("close " + std::string(label));
    return {};
  }

  // Returns a copy made under the lock, because the start-up task may add calls from a runtime
  // thread while a test reads them.
  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& call : calls()) out.push_back(call.what);
    return out;
  }

 private:
  void record(std::string what) {
    // The log is searched before the lock is taken, so the mutex covers only the append.
    bool healthy = logs_.find("Sidecar health check OK").has_value();
    std::lock_guard lock(mutex_);
    calls_.push_back({std::move(what), Clock::now(), healthy});
  }

  const testing::LogLines& logs_;
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
};

class Startup : public testing::SidecarTest {
 protected:
  // Held by the fixture as well as by the application's state, so that tests can read the calls
  // directly.
  std::shared_ptr<RecordingWindows> windows = std::make_shared<RecordingWindows>(logs);
  // Member order matters: the port is picked first and then published in VELMORA_PORT, so start-up
  // reads the same number and url() can predict the address.
  std::uint16_t port = *pick_server_port();
  testing::ScopedEnv port_env{"VELMORA_PORT", std::to_string(port)};
  std::future<void> task;
  // The phases an `await_initialization` call received.
  std::mutex mutex;
  std::vector<std::string> phases;
  // Only finish() waits on this future and it leaves the result inside, since get() works once and
  // a test may want the data.
  std::future<fw::Result<ServerReadyData>> initialised;

  // Registered under the interface type before start() runs, so the task finds the recorder when
  // it asks for windows.
  void SetUp() override { app->state().manage<windows::WindowLayer>(windows); }

  // An empty file is enough, because only its existence is checked. A test that leaves this call
  // out goes through the migration path.
  void database_present() {
    std::filesystem::create_directories(home / "data" / "velmora");
    testing::write_file(home / "data" / "velmora" / "velmora.db", "");
  }

  // Launches start-up, then polls until the task has registered both states, because
  // await_initialization needs them. The lambda captures the shared pointers, and co_spawn keeps
  // the lambda alive until the coroutine ends, so the references passed on stay valid.
  void start() {
    task = boost::asio::co_spawn(app->runtime().executor(), startup_task(app),
                                 boost::asio::use_future);
    ASSERT_TRUE(eventually([&] { return app->state().get<InitState>() != nullptr; }));
    ASSERT_TRUE(eventually([&] { return app->state().get<ServerReadyState>() != nullptr; }));
    auto ready = app->state().get<ServerReadyState>();
    auto init = app->state().get<InitState>();
    fw::ChannelSender sender([this](std::string text) {
      // The channel is called from the runtime while the test thread may be reading the phases.
      std::lock_guard lock(mutex);
      phases.push_back(std::move(text));
      return true;
    });
    initialised = boost::asio::co_spawn(
        app->runtime().executor(),
        [ready, init, sender]() -> boost::asio::awaitable<fw::Result<ServerReadyData>> {
          co_return co_await await_initialization(*ready, *init, sender);
        },
        boost::asio::use_future);
  }

  void finish() {
    ASSERT_EQ(task.wait_for(testing::kPatience), std::future_status::ready) << logs.dump();
    // Rethrows an exception that escaped the start-up task, which would otherwise go unnoticed.
    task.get();
    ASSERT_EQ(initialised.wait_for(testing::kPatience), std::future_status::ready);
  }

  std::vector<std::string> seen_phases() {
    std::lock_guard lock(mutex);
    return phases;
  }

  // The lines of the start-up task, in the order logged.
  void expect_in_order(const std::vector<std::string>& lines) {
    std::optional<std::size_t> previous;
    for (const auto& line : lines) {
      auto at = logs.find(line);
      ASSERT_TRUE(at) << line << "\n" << logs.dump();
      if (previous) {
        EXPECT_LT(*previous, *at) << line;
      }
      previous = at;
    }
  }

  // The level is left to the caller, because it comes before the target, as in " INFO" +
  // lib("Loading done").
  std::string lib(const std::string& message) { return " velmora_command_lib: " + message + "\n"; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port); }
};

TEST_F(Startup, WithTheDatabaseTheMainWindowDoesNotWaitForTheSidecar) {
  database_present();
  script({"serve ok 1500", "block"});
  start();
  finish();

  ASSERT_EQ(windows->names(), std::vector<std::string>{"main"});
  // The health line was not yet in the log when the main window was requested, which proves that
  // the window came first.
  EXPECT_FALSE(windows->calls()[0].healthy_then);
  expect_in_order({" INFO" + lib("Initializing Velmora Command Center"),
                   " INFO" + lib("Spawning sidecar on " + url()),
                   " INFO velmora_command_lib::server: Server ready",
                   " INFO" + lib("Sidecar health check OK"), " INFO" + lib("Loading done")});
  EXPECT_FALSE(logs.find("Sqlite file not found"));
  // The whole list is compared, so a stray sqlite_waiting phase would fail although the database
  // exists.
  EXPECT_EQ(seen_phases(),
            (std::vector<std::string>{R"({"phase":"server_waiting"})", R"({"phase":"done"})"}));

  auto ready = initialised.get();
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->url, url());
  EXPECT_EQ(ready->username, "velmora");
  // One password has to show up in three places: the data given to the page, the sidecar's
  // environment and the server config. If they differed, the page could not log in to the sidecar.
  auto password = *ready->password;
  auto lines = report();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "env VELMORA_SERVER_PASSWORD=" + password),
            lines.end());
  auto config = get_server_config(*app->state().get<ServerReadyState>());
  EXPECT_EQ(serialize_server_config(*config), R"({"serverURL":")" + url() +
                                                  R"(","username":"velmora","password":")" +
                                                  password + R"(","platform":"desktop-command"})");
  // The child must still be held in the state once start-up is over, since the sidecar goes on
  // running.
  EXPECT_TRUE(app->state().get<server::ServerState>()->child.has_value());
}

TEST_F(Startup, AHangingInstalledCopyDoesNotHoldUpTheSidecar) {
  database_present();
  auto installed = home / ".velmora" / "bin" / "velmora";
  auto pid_file = home / "installed.pid";
  std::filesystem::create_directories(installed.parent_path());
  // The script writes its own process id and then uses exec, so sleep keeps that id and the test
  // can kill the hanging process directly.
  testing::write_file(installed,
                      "#!/bin/sh\necho $$ > '" + pid_file.string() + "'\nexec sleep 1000\n");
  ::chmod(installed.c_str(), 0755);
  script({"serve ok 0", "block"});
  start();

  ASSERT_TRUE(sidecar_pid());
  pid_t hanging = 0;
  ASSERT_TRUE(eventually([&] {
    auto text = std::filesystem::exists(pid_file) ? testing::read_file(pid_file) : "";
    // The newline is written last, so its presence shows that the number is complete. Without this
    // check a poll could parse only the first digits.
    if (!text.ends_with('\n')) return false;
    hanging = static_cast<pid_t>(std::stol(text));
    return true;
  }));
  // The sidecar came up while the check still waited for the installed copy.
  EXPECT_TRUE(testing::process_running(hanging));
  ::kill(hanging, SIGKILL);
  // Killing the installed copy ends the version check, and the failure is logged without stopping
  // start-up.
  ASSERT_TRUE(logs.wait_for("Failed to sync CLI")) << logs.dump();
  finish();
  expect_in_order({" INFO" + lib("Initializing Velmora Command Center"),
                   " INFO" + lib("Spawning sidecar on " + url()),
                   " ERROR" + lib("Failed to sync CLI: Failed to get CLI version")});
}

TEST_F(Startup, AnEarlyExitIsLoggedAndStartUpGoesOn) {
  database_present();
  script({"exit 1"});
  start();
  finish();
  // The exit code is part of the health message, and the error comes before the loading is
  // declared done, so a dead sidecar doesn't block the rest.
  expect_in_order({" ERROR" + lib("Sidecar health check failed: Sidecar terminated before "
                                  "becoming healthy (code=Some(1) signal=None)"),
                   " INFO" + lib("Loading done")});
  EXPECT_EQ(seen_phases().back(), R"({"phase":"done"})");
  EXPECT_EQ(windows->names(), std::vector<std::string>{"main"});
}

TEST_F(Startup, AFastMigrationShowsNoLoadingWindow) {
  // No database was created, so start-up waits for the migration, which here goes from 50 to done
  // without a pause.
  script({"out sqlite-migration:50", "out sqlite-migration:done", "serve ok 0", "block"});
  start();
  ASSERT_TRUE(logs.wait_for(lib("Loading done")));
  bool shown = logs.find("Showing loading window").has_value();
  // A machine too slow for the deadline shows the window: the test fails, but start-up ends.
  if (shown) app->events().emit("loading-window-complete", "null");
  finish();
  EXPECT_FALSE(shown);
  EXPECT_EQ(windows->names(), std::vector<std::string>{"main"});
  auto db = (home / "data" / "velmora" / "velmora.db").string();
  expect_in_order(
      {" INFO" + lib("Sqlite file not found, waiting for migration path=\"" + db + "\""),
       " INFO" + lib("Sidecar health check OK"), " INFO" + lib("Loading done")});
  EXPECT_EQ(seen_phases().back(), R"({"phase":"done"})");
}

TEST_F(Startup, ASlowMigrationOpensTheLoadingWindowUntilThePageIsDone) {
  // The sleeps stretch the migration well past the moment at which the loading window opens, and
  // the progress line between them arrives while that window is up.
  script({"out sqlite-migration:10", "sleep 1500", "out sqlite-migration:60", "sleep 800",
          "out sqlite-migration:done", "serve ok 0", "block"});
  start();
  ASSERT_TRUE(logs.wait_for(lib("Loading done")));
  auto names = windows->names();
  ASSERT_EQ(names, (std::vector<std::string>{"loading", "main"})) << logs.dump();
  auto calls = windows->calls();
  // The main window opens only after the migration has ended, so at least a second must lie
  // between the two requests.
  EXPECT_GE(calls[1].at - calls[0].at, std::chrono::milliseconds(1000));
  EXPECT_TRUE(logs.find(" DEBUG" + lib("Showing loading window for SQLite migration")));

  // The loading window stays until its page reports that it is finished.
  EXPECT_EQ(task.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  EXPECT_EQ(windows->names().size(), 2u);
  app->events().emit("loading-window-complete", "null");
  finish();
  EXPECT_EQ(windows->names().back(), "close loading");

  // The call may begin after the first progress event; from then on every event is a phase.
  auto seen = seen_phases();
  // At least one sqlite_waiting and the final done must be there. Once done and an optional
  // leading server_waiting are removed, nothing but sqlite_waiting may remain.
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen.back(), R"({"phase":"done"})");
  seen.pop_back();
  if (seen.front() == R"({"phase":"server_waiting"})") seen.erase(seen.begin());
  ASSERT_FALSE(seen.empty());
  for (const auto& phase : seen) EXPECT_EQ(phase, R"({"phase":"sqlite_waiting"})");
}

TEST_F(Startup, ASidecarThatDiesMidMigrationDoesNotHangStartUp) {
  // The script never reports the migration as done, so only the sidecar's exit can release the
  // wait.
  script({"out sqlite-migration:10", "sleep 2500", "exit 1"});
  start();
  ASSERT_TRUE(logs.wait_for(lib("Loading done"))) << logs.dump();
  EXPECT_TRUE(logs.find(" ERROR" + lib("Sidecar health check failed: Sidecar terminated before "
                                       "becoming healthy (code=Some(1) signal=None)")));
  EXPECT_EQ(windows->names(), (std::vector<std::string>{"loading", "main"}));
  // Even after a failed migration the loading window waits for its page, so the test has to send
  // the event before the task can finish.
  app->events().emit("loading-window-complete", "null");
  finish();
  EXPECT_EQ(seen_phases().back(), R"({"phase":"done"})");
}

}  // namespace
}  // namespace velmora::init
