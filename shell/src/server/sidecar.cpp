#include "sidecar.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>

#include "framework/strand.hpp"
#include "logging/logger.hpp"
#include "server/async_event.hpp"
#include "server/child_process.hpp"
#include "server/kill.hpp"
#include "server/line_splitter.hpp"
#include "text/text.hpp"

namespace velmora::server {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using boost::system::error_code;
using std::chrono::milliseconds;

namespace {

constexpr std::size_t kReadBuffer = 8192;
// How long the readers may go on after the child's end to deliver what it wrote last.
constexpr milliseconds kDrainGrace{3000};
constexpr int kProducers = 3;
constexpr std::string_view kInvalidUtf8 = "stream did not contain valid UTF-8";

// One pipe and the strand its reader runs on, so that the watcher can close it safely.
struct PipeReader {
  PipeReader(const asio::any_io_executor& executor, int fd)
      : strand(asio::make_strand(executor)), pipe(strand, fd), finished(AsyncEvent::make()) {}

  asio::strand<asio::any_io_executor> strand;
  asio::posix::stream_descriptor pipe;
  std::shared_ptr<AsyncEvent> finished;
};

// Stops the reader at its next wait; on its strand, since the reader may be in a read.
void close_reader(const std::shared_ptr<PipeReader>& reader) {
  asio::post(reader->strand, [reader] {
    error_code ignored;
    reader->pipe.close(ignored);
  });
}

// Takes the event by pointer to a named value (the coroutine rule, docs/ARCHITECTURE.md).
asio::awaitable<void> send_event(EventChannel& events, std::optional<SidecarEvent>* event) {
  // A receiver that has gone makes the send fail; that is ignored.
  (void)co_await events.async_send(error_code{}, std::move(*event),
                                   asio::as_tuple(asio::use_awaitable));
}

// The event for one line. An invalid line is dropped, but its reader goes on draining the
// pipe: a reader that stopped would leave the child to die on a full or closed pipe.
std::optional<SidecarEvent> line_event(SidecarEvent::Kind kind, std::string line) {
  if (!text::is_valid_utf8(line)) return SidecarEvent::error(std::string(kInvalidUtf8));
  return SidecarEvent{kind, std::move(line), {}};
}

asio::awaitable<void> read_child_pipe(std::shared_ptr<PipeReader> reader, SidecarEvent::Kind kind,
                                      std::shared_ptr<EventChannel> events) {
  LineSplitter lines;
  std::array<char, kReadBuffer> buffer;
  std::optional<SidecarEvent> event;
  for (;;) {
    // Read with std::get (the coroutine rule, docs/ARCHITECTURE.md).
    auto read = co_await reader->pipe.async_read_some(asio::buffer(buffer),
                                                      asio::as_tuple(asio::use_awaitable));
    const error_code error = std::get<0>(read);
    const std::size_t count = std::get<1>(read);
    if (count > 0) {
      lines.feed(std::string_view(buffer.data(), count));
      while (auto line = lines.next_line()) {
        event = line_event(kind, std::move(*line));
        co_await send_event(*events, &event);
      }
    }
    if (error == asio::error::eof) {
      if (auto last = lines.finish()) {
        event = line_event(kind, std::move(*last));
        co_await send_event(*events, &event);
      }
      break;
    }
    if (error == asio::error::operation_aborted || error == asio::error::bad_descriptor) break;
    if (error) {
      event = SidecarEvent::error(error.message());
      co_await send_event(*events, &event);
      break;
    }
  }
  reader->finished->set();
  event.reset();
  co_await send_event(*events, &event);
}

asio::awaitable<void> read_child_stdout(std::shared_ptr<PipeReader> reader,
                                        std::shared_ptr<EventChannel> events) {
  return read_child_pipe(std::move(reader), SidecarEvent::Kind::Stdout, std::move(events));
}

asio::awaitable<void> read_child_stderr(std::shared_ptr<PipeReader> reader,
                                        std::shared_ptr<EventChannel> events) {
  return read_child_pipe(std::move(reader), SidecarEvent::Kind::Stderr, std::move(events));
}

struct WatcherRecord {
  ChildProcess child;
  UniqueFd exit_fd;
  std::shared_ptr<KillRequests> kills;
  std::shared_ptr<EventChannel> events;
  std::shared_ptr<PipeReader> out;
  std::shared_ptr<PipeReader> err;
};

// The watcher sleeps until the child ends or a request comes: both are descriptors that stay
// readable, so a wait that another one's completion cancelled loses nothing.
asio::awaitable<void> watch_child_exit(WatcherRecord record) {
  auto executor = co_await asio::this_coro::executor;
  asio::posix::stream_descriptor exit(executor, record.exit_fd.release());
  constexpr auto readable = asio::posix::descriptor_base::wait_read;
  bool accepting = true;
  std::optional<SidecarEvent> last;
  for (;;) {
    auto status = record.child.try_wait();
    if (!status) {
      last = SidecarEvent::error(status.error().message);
      break;
    }
    if (*status) {
      last = SidecarEvent::exited({(*status)->code, (*status)->signal});
      break;
    }
    // The flags say what was asked; the wake-up only ends the wait.
    if (accepting && record.kills->kill.load()) {
      (void)record.child.kill_group();
      accepting = false;
    } else if (accepting && record.kills->sender_gone.load()) {
      accepting = false;
    }
    error_code failed;
    if (!accepting) {
      failed = std::get<0>(co_await exit.async_wait(readable, asio::as_tuple(asio::use_awaitable)));
    } else {
      auto woken = co_await asio::experimental::make_parallel_group(
                       exit.async_wait(readable, asio::deferred),
                       record.kills->wake.async_wait(readable, asio::deferred))
                       .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
      // The wait that did not finish first was cancelled; only the first one's error counts.
      failed = std::get<0>(woken)[0] == 0 ? std::get<1>(woken) : std::get<2>(woken);
    }
    // A descriptor that cannot be waited on would never report the end: the child is stopped
    // rather than left unwatched.
    if (failed) {
      (void)record.child.kill_group();
      last = SidecarEvent::error("the sidecar's end cannot be awaited: " + failed.message());
      break;
    }
  }
  record.kills->watching.store(false);
  co_await send_event(*record.events, &last);

  // The group is gone by now, so the pipes reach their end unless a process that left the
  // group holds them; then the readers are stopped.
  asio::steady_timer grace(executor, kDrainGrace);
  co_await ((record.out->finished->wait() && record.err->finished->wait()) ||
            grace.async_wait(asio::use_awaitable));
  close_reader(record.out);
  close_reader(record.err);
  last.reset();
  co_await send_event(*record.events, &last);
}

const logging::Span& sidecar_span() {
  static const logging::Span span("sidecar");
  return span;
}

// One event of the consumer; kept out of the coroutine, whose frame holds only the loop.
void log_event(SidecarStream& stream, TerminationChannel& termination, bool& reported,
               SidecarEvent item) {
  auto event = cli::parse_migration_progress_line(stream.filter, std::move(item));
  if (!event) return;
  logging::SpanGuard in_span(sidecar_span());
  switch (event->kind) {
    case SidecarEvent::Kind::Stdout:
    case SidecarEvent::Kind::Stderr:
      logging::info(logging::kCli, event->text);
      break;
    case SidecarEvent::Kind::Error:
      logging::error(logging::kCli, event->text);
      break;
    case SidecarEvent::Kind::Terminated:
      logging::info(logging::kCli, "Sidecar terminated",
                    {logging::Field::optional("code", event->terminated.code),
                     logging::Field::optional("signal", event->terminated.signal)});
      if (!reported) {
        reported = true;
        termination.try_send(error_code{}, event->terminated);
      }
      if (stream.ended) stream.ended->set();
      break;
  }
}

}  // namespace

fw::Result<std::shared_ptr<KillRequests>> KillRequests::make(
    const asio::any_io_executor& executor) {
  int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return fw::fail(os_error_text(errno));
  return std::make_shared<KillRequests>(executor, fd);
}

void KillRequests::notify() const {
  // The counter only ever grows by one per handle, far from its limit.
  (void)::eventfd_write(wake_fd, 1);
}

SidecarChild::~SidecarChild() {
  if (auto requests = requests_.lock()) {
    requests->sender_gone.store(true);
    requests->notify();
  }
}

fw::Result<void> SidecarChild::kill() {
  auto requests = requests_.lock();
  if (!requests || !requests->watching.load()) return fw::fail("the sidecar's watcher has ended");
  if (requests->kill.exchange(true)) return fw::fail("a kill request is queued already");
  requests->notify();
  return {};
}

fw::Result<std::filesystem::path> sidecar_program_path(fw::App& app) {
  if (auto seam = app.state().get<SidecarProgramOverride>()) return seam->path;
  std::error_code error;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fw::Error::with_cause("Failed to get current binary", error.message());
  if (!exe.has_parent_path() || exe.parent_path() == exe)
    return fw::fail("Failed to get parent dir");
  return exe.parent_path() / kSidecarProgram;
}

fw::Result<std::pair<SidecarStream, SidecarChild>> build_sidecar_command(
    const fw::AppHandle& app, std::vector<std::string> arguments,
    std::vector<std::pair<std::string, std::string>> environment) {
  auto local_data = app->paths().app_local_data_dir();
  if (!local_data) {
    return fw::Error::with_cause("Failed to resolve app local data dir",
                                 local_data.error().message);
  }
  std::vector<std::pair<std::string, std::string>> env{
      {"VELMORA_EXPERIMENTAL_ICON_DISCOVERY", "true"},
      {"VELMORA_EXPERIMENTAL_FILEWATCHER", "true"},
      {"VELMORA_CLIENT", "desktop"},
      {"XDG_STATE_HOME", local_data->string()},
  };
  env.insert(env.end(), environment.begin(), environment.end());

  auto program = sidecar_program_path(*app);
  if (!program) return program.error();
  auto executor = app->runtime().executor();
  auto kills = KillRequests::make(executor);
  if (!kills) return fw::Error::with_cause("Failed to spawn velmora", kills.error().message);
  auto child = spawn_child({*program, std::move(arguments), std::move(env), guard_program_path()});
  if (!child) return fw::Error::with_cause("Failed to spawn velmora", child.error().message);
  // Without it the end could not be awaited; the child goes with its handle.
  auto exit_fd = child->open_exit_descriptor();
  if (!exit_fd) return fw::Error::with_cause("Failed to spawn velmora", exit_fd.error().message);

  auto events = std::make_shared<EventChannel>(executor, kEventCapacity);
  auto out = std::make_shared<PipeReader>(executor, child->take_stdout().release());
  asio::co_spawn(out->strand, read_child_stdout(out, events), asio::detached);
  auto err = std::make_shared<PipeReader>(executor, child->take_stderr().release());
  asio::co_spawn(err->strand, read_child_stderr(err, events), asio::detached);

  SidecarChild handle{std::weak_ptr<KillRequests>(*kills)};
  fw::spawn_on_strand(executor, watch_child_exit({std::move(*child), std::move(*exit_fd),
                                                  std::move(*kills), events, out, err}));
  SidecarStream stream{events, cli::MigrationFilter{app, false, AsyncEvent::make()},
                       AsyncEvent::make()};
  return std::pair{std::move(stream), std::move(handle)};
}

fw::Result<SpawnedSidecar> spawn_sidecar(const fw::AppHandle& app, const std::string& host,
                                         std::uint16_t port, const std::string& password) {
  auto termination = std::make_shared<TerminationChannel>(app->runtime().executor(), 1);
  logging::info(logging::kCli, "Spawning sidecar", {logging::Field::number("port", port)});
  auto built = build_sidecar_command(app,
                                     {"--print-logs", "--log-level", "WARN", "serve", "--hostname",
                                      host, "--port", std::to_string(port)},
                                     {{"VELMORA_SERVER_USERNAME", std::string(kSidecarUser)},
                                      {"VELMORA_SERVER_PASSWORD", password}});
  if (!built) return built.error();
  auto ended = built->first.ended;
  auto migration_done = built->first.filter.done_seen;
  auto drained = built->first.drained;
  app->runtime().spawn(log_sidecar_output(std::move(built->first), termination));
  return SpawnedSidecar{std::move(built->second), termination, ended, migration_done, drained};
}

fw::Result<StartedSidecar> start_sidecar(const fw::AppHandle& app, const std::string& host,
                                         std::uint16_t port, const std::string& password) {
  auto spawned = spawn_sidecar(app, host, port, password);
  if (!spawned) return spawned.error();
  auto health =
      spawn_health_waiter(app->runtime().executor(), host, port, password, spawned->termination);
  return StartedSidecar{std::move(spawned->child), std::move(health), spawned->ended,
                        spawned->migration_done, spawned->drained};
}

asio::awaitable<void> log_sidecar_output(SidecarStream stream,
                                         std::shared_ptr<TerminationChannel> termination) {
  bool reported = false;
  int open = kProducers;
  while (open > 0) {
    auto received = co_await stream.events->async_receive(asio::as_tuple(asio::use_awaitable));
    if (std::get<0>(received)) break;
    if (std::get<1>(received)) {
      log_event(stream, *termination, reported, std::move(*std::get<1>(received)));
    } else {
      --open;
    }
  }
  // Closing would drop a payload still queued, so only a consumer that sent none closes.
  if (!reported) termination->close();
  if (stream.ended) stream.ended->set();
  stream.drained->set();
}

void kill_sidecar(fw::App& app) {
  auto state = app.state().get<ServerState>();
  if (!state) {
    logging::info(logging::kLib, "Server not running");
    return;
  }
  std::optional<SidecarChild> child;
  {
    std::lock_guard lock(state->mutex);
    if (state->child) {
      child.emplace(std::move(*state->child));
      state->child.reset();
    }
  }
  if (!child) {
    logging::info(logging::kLib, "Server state missing");
    return;
  }
  (void)child->kill();
  logging::info(logging::kLib, "Killed server");
}

}  // namespace velmora::server
