/*
 * Brings the application up in one coroutine: it publishes shared state, starts the sidecar, opens
 * the windows and announces the end of initialisation. Side coroutines report back through events:
 * migration_wait ends the wait for the database, and initialisation then waits for health and sets
 * `initialised`. The migration part, and with it the loading window, exists only when no database
 * was found. State is put into the app before a window opens, so commands called from a page find
 * it. Failing to get a port, a sidecar or a window is fatal; a failed health check is logged and
 * start-up goes on.
 */
#include "startup.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <future>
#include <mutex>

#include "cli/sync_cli.hpp"
#include "framework/strand.hpp"
#include "init/init_state.hpp"
#include "init/phase_cell.hpp"
#include "init/startup_steps.hpp"
#include "lib/fatal.hpp"
#include "lib/typed_events.hpp"
#include "logging/logger.hpp"
#include "server/sidecar.hpp"
#include "windows/window_layer.hpp"

namespace velmora::init {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using std::chrono::seconds;

namespace {

constexpr seconds kLoadingDeadline{1};
// The least time between opening the loading window and starting on the main one, so it does not
// merely flash up.
constexpr seconds kLoadingLinger{1};
// Counted from the end of the migration, not from the start of the sidecar.
constexpr seconds kHealthLimit{30};

// Callers dereference the failed result's value right after this check, which is sound only
// because this never returns.
[[noreturn]] void stop(const fw::Error& error) {
  fatal_startup(error.message);
}

asio::awaitable<void> sleep_for(seconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

// The migration's end as the progress listener reports it: the sender of a one-shot signal
// that the first `Done` takes out and fires.
struct MigrationSignal {
  std::mutex mutex;
  std::shared_ptr<server::AsyncEvent> sender;
};

void on_migration_progress(const PhasePublisher& phase, MigrationSignal& signal,
                           const fw::Result<cli::SqliteMigrationProgress>& payload) {
  if (!payload) {
    logging::warn(logging::kLib, "Ignoring malformed sqlite-migration-progress payload",
                  {logging::Field::text("error", payload.error().message)});
    return;
  }
  // Published for every well-formed payload, the final one included; readers then see a newer
  // version even though the step is the same.
  phase.publish(InitStep::SqliteWaiting);
  if (!std::holds_alternative<cli::MigrationDone>(*payload)) return;
  std::shared_ptr<server::AsyncEvent> sender;
  {
    std::lock_guard lock(signal.mutex);
    // Taking the sender out under the lock leaves null behind, so a second `Done` fires nothing.
    sender = std::move(signal.sender);
  }
  if (sender) sender->set();
}

// Ends on the listener's `Done`, and also when the filter saw the end before the listener
// existed or the sidecar ended without reporting it: start-up must not hang on either.
asio::awaitable<void> migration_wait(fw::AppHandle app, fw::EventId listener,
                                     std::shared_ptr<server::AsyncEvent> done,
                                     std::shared_ptr<server::AsyncEvent> done_seen,
                                     std::shared_ptr<server::AsyncEvent> sidecar_ended,
                                     std::shared_ptr<server::AsyncEvent> finished) {
  co_await (done->wait() || done_seen->wait() || sidecar_ended->wait());
  // Removing the listener drops its copy of the phase publisher.
  app->events().unlisten(listener);
  // Set after the removal, because InitStep::Done is published only once this event has let
  // initialisation finish; the listener should not publish SqliteWaiting after that.
  finished->set();
}

asio::awaitable<void> initialisation(std::shared_ptr<server::AsyncEvent> migration,
                                     std::shared_ptr<server::HealthJoin> health,
                                     std::shared_ptr<server::AsyncEvent> finished) {
  co_await await_sidecar_health(migration, health, kHealthLimit);
  finished->set();
}

asio::awaitable<void> run_startup(fw::AppHandle app) {
  auto executor = app->runtime().executor();
  logging::info(logging::kLib, "Initializing Velmora Command Center");

  auto cell = PhaseCell::create();
  PhasePublisher& phase = cell.first;
  // The managed reader has seen version zero, so a command copying it later still notices any step
  // published since.
  app->state().manage(std::make_shared<InitState>(InitState{cell.second}));

  app->runtime().spawn(cli::sync_cli_task(app));

  auto port = pick_server_port();
  if (!port) stop(port.error());
  const std::string host(kHost);
  const std::string url = "http://" + host + ":" + std::to_string(*port);
  const std::string password = new_password();
  logging::info(logging::kLib, "Spawning sidecar on " + url);

  auto started = server::start_sidecar(app, host, *port, password);
  if (!started) stop(started.error());

  std::promise<ServerReadyData> ready;
  // Filled before the future is shared, so a command's get() returns at once instead of blocking.
  ready.set_value({url, std::string(server::kSidecarUser), password});
  app->state().manage(std::make_shared<ServerReadyState>(ServerReadyState{ready.get_future()}));
  auto server_state = std::make_shared<server::ServerState>();
  // Only the child handle moves into the managed state; the health, migration and end signals in
  // `started` are still used below.
  server_state->child.emplace(std::move(started->child));
  app->state().manage(std::move(server_state));

  // Registered before the loading window is created, so its completion event cannot arrive
  // unheard.
  auto loading_complete = register_loading_complete_listener(app);
  const bool exists = database_exists();

  // Stays null when the database exists, which tells await_sidecar_health to go straight to the
  // health check.
  std::shared_ptr<server::AsyncEvent> migration;
  if (!exists) {
    auto path = database_path();
    logging::info(logging::kLib, "Sqlite file not found, waiting for migration",
                  {logging::Field::text("path", path ? path->string() : std::string())});
    auto signal = std::make_shared<MigrationSignal>();
    auto done = server::AsyncEvent::make();
    signal->sender = done;
    auto listener = listen_typed<cli::SqliteMigrationProgress>(
        *app, [publisher = phase, signal](const fw::Result<cli::SqliteMigrationProgress>& payload) {
          on_migration_progress(publisher, *signal, payload);
        });
    migration = server::AsyncEvent::make();
    fw::spawn_on_strand(executor, migration_wait(app, listener, done, started->migration_done,
                                                 started->ended, migration));
  }

  auto initialised = server::AsyncEvent::make();
  fw::spawn_on_strand(executor, initialisation(migration, started->health, initialised));

  auto windows = app->state().get<windows::WindowLayer>();
  if (!windows) stop(fw::fail("Failed to create main window: no window layer"));

  bool loading_window = false;
  if (!exists) {
    asio::steady_timer deadline(executor, kLoadingDeadline);
    // Index 0 means initialisation won and no loading window is needed. If it takes 0.4 s, the
    // main window comes next; if it takes 3 s, the loading window is requested at about 1 s and
    // the main window no earlier than about 2 s.
    auto first = co_await (initialised->wait() || deadline.async_wait(asio::use_awaitable));
    if (first.index() == 1) {
      logging::debug(logging::kLib, "Showing loading window for SQLite migration");
      auto created = co_await windows->create_loading_window();
      if (!created)
        stop(fw::Error::with_cause("Failed to create loading window", created.error().message));
      loading_window = true;
      co_await sleep_for(kLoadingLinger);
    }
  }

  // Opened without waiting for `initialised`, so the page may load while the sidecar is still
  // being probed; the phases tell it when to go on.
  auto main_window = co_await windows->create_main_window();
  if (!main_window) {
    stop(fw::Error::with_cause("Failed to create main window", main_window.error().message));
  }

  co_await initialised->wait();
  logging::info(logging::kLib, "Loading done");
  phase.publish(InitStep::Done);

  if (loading_window) {
    // Also ends when the listener is dropped without the event, so a loading window that never
    // reports does not by itself hold this forever once the listener goes.
    co_await loading_complete->wait();
    // The user may have closed it already; that failure is expected and ignored.
    (void)windows->close_window("loading");
  }
  // The migration listener's copy went with its removal, so this is the last publisher; a reader
  // that has seen `Done` and calls changed() again gets false instead of waiting.
  phase.release();
}

}  // namespace

asio::awaitable<void> startup_task(fw::AppHandle app) {
  // The task races its initialisation against a deadline: it runs on a strand.
  co_await fw::run_on_strand(run_startup(std::move(app)));
}

}  // namespace velmora::init
