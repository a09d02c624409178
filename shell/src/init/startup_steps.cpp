/*
 * Supplies the steps the start-up coroutine is built from: choosing the sidecar's port and
 * password, finding the database, and waiting for the loading window and for health. The first
 * group is synchronous and reads the environment, the file system or the kernel. The waits rest on
 * shared events and a timer, and report trouble in the log rather than to the caller.
 */
#include "startup_steps.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "lib/typed_events.hpp"
#include "logging/logger.hpp"
#include "server/child_process.hpp"
#include "server/line_splitter.hpp"
#include "text/text.hpp"

namespace velmora::init {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

fw::Result<std::uint16_t> pick_server_port() {
  if (const char* configured = std::getenv("VELMORA_PORT")) {
    if (text::is_valid_utf8(configured)) {
      // A value that does not parse is passed over without an error: "4096" is used as it stands,
      // while "70000" exceeds 16 bits and leads to a system-picked port.
      if (auto port = text::parse_unsigned_decimal<std::uint16_t>(configured)) return *port;
    }
  }
  server::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 asks the kernel for any free port; getsockname() below reads back which one it chose.
  address.sin_port = 0;
  if (!listener ||
      ::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return fw::Error::with_cause("Failed to bind to find free port", server::os_error_text(errno));
  }
  socklen_t length = sizeof address;
  if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return fw::Error::with_cause("Failed to get local address", server::os_error_text(errno));
  }
  // The listener closes here: the port is free now, not necessarily when the sidecar binds.
  return ntohs(address.sin_port);
}

fw::Result<std::filesystem::path> database_path() {
  std::filesystem::path data_home;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // An empty variable counts as unset; otherwise the result would be a path relative to the
  // working directory.
  if (xdg != nullptr && *xdg != '\0') {
    data_home = xdg;
  } else {
    auto home = fw::home_dir();
    if (!home) return fw::fail("cannot determine home directory");
    data_home = *home / ".local" / "share";
  }
  return data_home / "velmora" / "velmora.db";
}

bool database_exists() {
  auto path = database_path();
  // With no path to look at, start-up takes the database as present and so skips both the
  // migration wait and the loading window.
  if (!path) return true;
  // This overload reports a failed lookup through `error` instead of throwing into the start-up
  // coroutine.
  std::error_code error;
  return std::filesystem::exists(*path, error);
}

std::string new_password() {
  uuid_t id;
  uuid_generate_random(id);
  // 32 hexadecimal digits, 4 hyphens and the terminating null make 37.
  char text[37];
  uuid_unparse_lower(id, text);
  return text;
}

std::shared_ptr<server::AsyncEvent> register_loading_complete_listener(const fw::AppHandle& app) {
  auto arrived = server::AsyncEvent::make();
  // Sets the event when the last copy of the listener goes, whether or not it fired.
  struct SetOnDrop {
    explicit SetOnDrop(std::shared_ptr<server::AsyncEvent> set) : event(std::move(set)) {}
    std::shared_ptr<server::AsyncEvent> event;
    ~SetOnDrop() { event->set(); }
  };
  // Shared by the listener and the code that registers it, since the event may arrive before
  // listen_typed() has returned the id. Both sides touch it only under the mutex.
  struct Registration {
    std::mutex mutex;
    std::optional<fw::EventId> id;
    bool handled = false;
  };
  auto registration = std::make_shared<Registration>();
  auto on_drop = std::make_shared<SetOnDrop>(arrived);
  // The listener is held by the app's own events, so a strong handle inside it would keep the app
  // alive through a cycle.
  std::weak_ptr<fw::App> weak_app = app;

  // A payload that is not null is logged and the listener stays for a well-formed one.
  auto id = listen_typed<LoadingWindowComplete>(
      *app, [registration, on_drop, weak_app](const fw::Result<LoadingWindowComplete>& payload) {
        if (!payload) {
          logging::warn(logging::kLib, "Ignoring malformed loading-window-complete payload",
                        {logging::Field::text("error", payload.error().message)});
          return;
        }
        std::optional<fw::EventId> own_id;
        {
          std::lock_guard lock(registration->mutex);
          // Events delivered before the removal takes effect stop here, so the listener acts once.
          if (registration->handled) return;
          registration->handled = true;
          own_id = registration->id;
        }
        on_drop->event->set();
        // The id is still empty when the event outran the registration; the registering code then
        // does the removal.
        if (auto owner = weak_app.lock(); owner && own_id) owner->events().unlisten(*own_id);
      });
  bool handled = false;
  {
    std::lock_guard lock(registration->mutex);
    // Storing the id and reading `handled` under one lock settles who removes the listener: either
    // the handler already ran and this function does it, or the handler runs later and finds the
    // id.
    registration->id = id;
    handled = registration->handled;
  }
  if (handled) app->events().unlisten(id);
  return arrived;
}

asio::awaitable<void> await_sidecar_health(
    const std::shared_ptr<server::AsyncEvent>& migration_wait,
    const std::shared_ptr<server::HealthJoin>& health,
    std::chrono::steady_clock::duration health_limit) {
  if (migration_wait) co_await migration_wait->wait();

  // Created after the migration wait, so a long migration does not use up the health limit.
  asio::steady_timer limit(co_await asio::this_coro::executor, health_limit);
  auto first = co_await (health->join() || limit.async_wait(asio::use_awaitable));
  if (first.index() == 1) {
    // The waiter goes on probing; nobody waits for its later result.
    logging::error(logging::kLib, "Sidecar health check timed out");
    co_return;
  }
  const auto& outcome = std::get<0>(first);
  // A failure of the task itself is checked first, since `result` describes a probe that ran to
  // its end. All outcomes are only logged, and the caller goes on either way.
  if (outcome.task_failure) {
    logging::error(logging::kLib, "Sidecar health check task failed: " + *outcome.task_failure);
  } else if (!outcome.result) {
    logging::error(logging::kLib, "Sidecar health check failed: " + outcome.result.error().message);
  } else {
    logging::info(logging::kLib, "Sidecar health check OK");
  }
}

}  // namespace velmora::init
