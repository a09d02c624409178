/*
 * Sends log events to the current subscriber, which holds the filter and the outputs: a capture
 * sink, standard error, the log file. Logging threads take a shared pointer to it from an atomic
 * slot, while installers replace the slot under a mutex. Start-up prepares the folder, deletes old
 * files, opens a new one, starts its writer and only then publishes the subscriber. The returned
 * guard must live as long as file logging is wanted. Test captures stack on top of the current
 * subscriber and put it back when they end.
 */
#include "logger.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <system_error>

#include "file_writer.hpp"
#include "glib_bridge.hpp"
#include "text/text.hpp"

namespace velmora::logging {
namespace fs = std::filesystem;

namespace {

// Filled in before it is published and not changed afterwards, so logging threads read it without
// a lock.
struct Subscriber {
  Filter filter;
  bool colour = false;
  int stderr_fd = -1;  // -1: no standard error output
  std::shared_ptr<FileWriter> file;
  ScopedCapture::Sink capture;
  std::shared_ptr<Subscriber> previous;
};

// Never destroyed: threads of the run time may still log while static objects are torn down
// at exit, and a destroyed slot would hand them a freed subscriber.
// NOLINTNEXTLINE(cert-err58-cpp): an allocation that fails at start-up ends the program anyway.
std::atomic<std::shared_ptr<Subscriber>>& g_subscriber =
    *new std::atomic<std::shared_ptr<Subscriber>>();
std::atomic<bool> g_default_installed{false};
// Serialises the installers, so that a capture's read of the old subscriber and its replacement
// are one step. Logging threads do not take it.
std::mutex g_install_mutex;
// The spans entered on this thread, outermost first; `SpanGuard` pushes and pops, `dispatch`
// prints them.
thread_local std::vector<std::string> t_spans;

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // not retried; an unconnected stream discards output
    // A write may accept only part of the text; the loop goes on with the rest.
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

// Does not consult the filter; callers decide that first. The record only points at the fields and
// this thread's spans, so it must not outlive the call.
void dispatch(const Subscriber& subscriber, Level level, std::string_view target,
              std::string_view message, const std::vector<Field>& fields) {
  Record record{std::chrono::system_clock::now(), level, target, message, &fields, &t_spans};
  std::string plain = format_line(record, false);
  if (subscriber.capture) subscriber.capture(plain);
  if (subscriber.stderr_fd >= 0) {
    write_all(subscriber.stderr_fd, subscriber.colour ? format_line(record, true) : plain);
  }
  // Last, because it moves `plain` away after the other outputs have used it.
  if (subscriber.file) subscriber.file->push(std::move(plain));
}

// Once written it makes a second initialisation fail.
std::once_flag g_log_path_once;
fs::path g_log_path;

bool store_log_path(const fs::path& path) {
  bool stored = false;
  std::call_once(g_log_path_once, [&] {
    g_log_path = path;
    stored = true;
  });
  return stored;
}

}  // namespace

bool enabled(Level level, std::string_view target) {
  // The local shared pointer keeps the subscriber alive even if another thread replaces it during
  // the call.
  auto subscriber = g_subscriber.load(std::memory_order_acquire);
  return subscriber && subscriber->filter.enabled(level, target);
}

void log(Level level, std::string_view target, std::string_view message,
         const std::vector<Field>& fields) {
  auto subscriber = g_subscriber.load(std::memory_order_acquire);
  if (!subscriber || !subscriber->filter.enabled(level, target)) return;
  dispatch(*subscriber, level, target, message, fields);
}

void log_library_record(Level level, std::string_view target, std::string_view message,
                        bool severe) {
  if (!severe) {
    log(level, target, message);
    return;
  }
  auto subscriber = g_subscriber.load(std::memory_order_acquire);
  if (!subscriber) return;
  dispatch(*subscriber, level, target, message, {});
  // Waits for the worker to write the line, as the process may end as soon as we return.
  if (subscriber->file) subscriber->file->flush();
}

Span::Span(std::string name, std::vector<Field> fields) : written_(std::move(name)) {
  if (fields.empty()) return;
  written_ += '{';
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) written_ += ' ';
    // Built once here and reused for each event: name "load" with fields id=7 and kind=a reads
    // "load{id=7 kind=a}".
    written_ += fields[i].name + "=" + fields[i].value;
  }
  written_ += '}';
}

SpanGuard::SpanGuard(const Span& span) {
  t_spans.push_back(span.written());
}
SpanGuard::~SpanGuard() {
  // Removes the newest entry, not a particular one, so guards must end in reverse order and on the
  // thread that created them.
  t_spans.pop_back();
}

LogGuard::~LogGuard() {
  // Needed explicitly: the installed subscriber also owns the writer, so releasing our pointer
  // alone would not stop it. A moved-from guard holds null and does nothing.
  if (writer_) writer_->shutdown();
}

std::string log_file_name(std::chrono::system_clock::time_point now) {
  // Local time, unlike the UTC stamps inside the file, so the two can differ by the zone's offset.
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &local);
  return std::string("velmora-desktop_") + stamp + ".log";
}

void sweep_old_files(const fs::path& dir, std::chrono::system_clock::time_point cutoff) {
  std::error_code ec;
  fs::directory_iterator entries(dir, ec);
  if (ec) return;
  auto cutoff_seconds = std::chrono::system_clock::to_time_t(cutoff);
  for (const auto& entry : entries) {
    struct stat info {};
    // Looks at a symbolic link itself, not what it points to; `unlink` likewise removes just the
    // link.
    if (::lstat(entry.path().c_str(), &info) != 0) continue;
    bool older = info.st_mtim.tv_sec < cutoff_seconds;
    if (older) ::unlink(entry.path().c_str());  // fails for folders, which therefore stay
  }
}

fw::Result<LogGuard> init_logging(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fw::Error::with_cause("failed to create log directory", ec.message());
  ::chmod(dir.c_str(), 0700);

  auto now = std::chrono::system_clock::now();
  // 604,800 seconds are 7 days of 86,400, so files last written more than a week ago go.
  sweep_old_files(dir, now - kRetention);

  fs::path path = dir / log_file_name(now);
  // Claimed before the file is opened, so a repeated call cannot truncate the log in use. The
  // claim is never undone: after a later failure, another attempt in this process fails here too.
  if (!store_log_path(path)) return fw::fail("logging already initialized");

  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fw::Error::with_cause("failed to create log file", std::strerror(errno));
  ::fchmod(fd, 0600);

  std::shared_ptr<FileWriter> writer;
  try {
    // If the thread cannot start, the constructor throws and the destructor does not run, so the
    // descriptor must be closed here.
    writer = std::make_shared<FileWriter>(fd, kQueueCapacity);
  } catch (const std::system_error& e) {
    ::close(fd);
    return fw::Error::with_cause("failed to start the log writer", e.what());
  }

  auto subscriber = std::make_shared<Subscriber>();
  subscriber->filter = Filter::from_environment();
  const char* no_colour = std::getenv("NO_COLOR");
  // Any non-empty, valid UTF-8 value turns colour off, even "0".
  subscriber->colour =
      !(no_colour != nullptr && *no_colour != '\0' && text::is_valid_utf8(no_colour));
  subscriber->stderr_fd = STDERR_FILENO;
  subscriber->file = writer;

  {
    std::lock_guard lock(g_install_mutex);
    if (g_default_installed.exchange(true)) {
      return fw::fail("failed to set global default subscriber");
    }
    // Stored before the bridge is installed, so GLib's records find a subscriber from the first
    // one on.
    g_subscriber.store(std::move(subscriber), std::memory_order_release);
    install_glib_bridge();
  }
  return LogGuard(std::move(writer));
}

ScopedCapture::ScopedCapture(Sink sink, Filter filter) {
  auto subscriber = std::make_shared<Subscriber>();
  subscriber->filter = std::move(filter);
  subscriber->capture = std::move(sink);
  std::lock_guard lock(g_install_mutex);
  subscriber->previous = g_subscriber.load();
  g_subscriber.store(subscriber);
  installed_ = subscriber;
}

ScopedCapture::~ScopedCapture() {
  std::lock_guard lock(g_install_mutex);
  auto mine = std::static_pointer_cast<Subscriber>(installed_);
  // Puts back what this capture replaced, so nested captures must end in reverse order.
  g_subscriber.store(mine->previous);
}

}  // namespace velmora::logging
