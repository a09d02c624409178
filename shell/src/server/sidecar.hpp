// The sidecar as a child process: launch with its arguments and environment, two output
// readers, the migration filter, the output consumer that logs, the exit watcher, and the
// kill request. Every task runs on the application's asynchronous run time.
#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/migration_filter.hpp"
#include "framework/app.hpp"
#include "server/async_event.hpp"
#include "server/health.hpp"
#include "server/sidecar_event.hpp"

namespace velmora::server {

inline constexpr std::size_t kEventCapacity = 256;
inline constexpr std::string_view kSidecarProgram = "velmora-cli";
inline constexpr std::string_view kSidecarUser = "velmora";

// Each producer (two readers, the watcher) sends nullopt as its last item, so the consumer
// knows when every sender is gone without closing the channel on items still queued.
using EventChannel = boost::asio::experimental::concurrent_channel<void(
    boost::system::error_code, std::optional<SidecarEvent>)>;

// What the handle asks of the watcher. The flags hold the requests; a write to the event
// descriptor wakes the watcher. Its wait there waits for the descriptor to be readable, a
// state that stays until it is read: a wake-up is never lost, whether it comes before the wait
// begins or while a wait is being cancelled.
struct KillRequests {
  // Fails with the platform's error text when no event descriptor can be had.
  static fw::Result<std::shared_ptr<KillRequests>> make(
      const boost::asio::any_io_executor& executor);
  KillRequests(const boost::asio::any_io_executor& executor, int event_fd)
      : wake_fd(event_fd), wake(executor, event_fd) {}
  // Wakes the watcher; from any thread.
  void notify() const;

  const int wake_fd;  // owned by `wake`, which only the watcher's strand uses
  boost::asio::posix::stream_descriptor wake;
  std::atomic<bool> kill{false};
  std::atomic<bool> sender_gone{false};
  std::atomic<bool> watching{true};  // false once the watcher has seen the end
};

// The handle of the running sidecar: the sending end of the kill requests.
class SidecarChild {
 public:
  explicit SidecarChild(std::weak_ptr<KillRequests> requests) : requests_(std::move(requests)) {}
  SidecarChild(SidecarChild&& other) noexcept : requests_(std::move(other.requests_)) {
    other.requests_.reset();
  }
  SidecarChild& operator=(SidecarChild&&) = delete;
  ~SidecarChild();

  // Asks for one kill without waiting; fails when one was asked already or the watcher has
  // ended.
  fw::Result<void> kill();

 private:
  // Weak: the watcher owns the requests, so they go with the watcher's task.
  std::weak_ptr<KillRequests> requests_;
};

// Managed state: the running sidecar's handle, until kill_sidecar takes it out.
struct ServerState {
  std::mutex mutex;
  std::optional<SidecarChild> child;
};

// Set only by tests, to run another program in the sidecar's place.
struct SidecarProgramOverride {
  std::filesystem::path path;
};

// "velmora-cli" in the folder of the running executable.
fw::Result<std::filesystem::path> sidecar_program_path(fw::App& app);

// The event stream as it leaves the migration filter.
struct SidecarStream {
  std::shared_ptr<EventChannel> events;
  cli::MigrationFilter filter;
  // Set by the consumer once the sidecar's exit (or the end of its stream) has been seen.
  std::shared_ptr<AsyncEvent> ended;
  // Set once the consumer has taken the last event of every producer.
  std::shared_ptr<AsyncEvent> drained = AsyncEvent::make();
};

fw::Result<std::pair<SidecarStream, SidecarChild>> build_sidecar_command(
    const fw::AppHandle& app, std::vector<std::string> arguments,
    std::vector<std::pair<std::string, std::string>> environment);

struct SpawnedSidecar {
  SidecarChild child;
  std::shared_ptr<TerminationChannel> termination;
  std::shared_ptr<AsyncEvent> ended;           // the sidecar has ended
  std::shared_ptr<AsyncEvent> migration_done;  // the filter has seen the migration's end
  std::shared_ptr<AsyncEvent> drained;         // every line of both outputs has been logged
};

fw::Result<SpawnedSidecar> spawn_sidecar(const fw::AppHandle& app, const std::string& host,
                                         std::uint16_t port, const std::string& password);

struct StartedSidecar {
  SidecarChild child;
  std::shared_ptr<HealthJoin> health;
  std::shared_ptr<AsyncEvent> ended;
  std::shared_ptr<AsyncEvent> migration_done;
  std::shared_ptr<AsyncEvent> drained;
};

// Launches the sidecar and spawns its health waiter. Call it from a thread that lives as long
// as the shell (a worker of the run time): the child dies with its spawning thread.
fw::Result<StartedSidecar> start_sidecar(const fw::AppHandle& app, const std::string& host,
                                         std::uint16_t port, const std::string& password);

// The output consumer: logs what leaves the filter and reports the exit once.
boost::asio::awaitable<void> log_sidecar_output(SidecarStream stream,
                                                std::shared_ptr<TerminationChannel> termination);

}  // namespace velmora::server
