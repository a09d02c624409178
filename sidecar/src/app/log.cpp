/*
 * Writes log lines to standard error from a thread of its own, so that a slow reader of the pipe
 * does not hold up the code that logs. write() builds and scrubs a line, queues it under the
 * writer's mutex and wakes the thread, which takes the whole queue and writes it with the mutex
 * released. init() must come first, since without a writer lines are discarded; shutdown() drains
 * the queue, but waits only a limited time.
 */
#include "app/log.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>

#include "scrub/scrub.hpp"

namespace sidecar::log {
namespace {

// Bounds memory when standard error is stuck: beyond 2048 waiting lines, new ones are counted and
// not kept.
constexpr std::size_t kQueueLimit = 2048;

struct Writer {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::string> queue;
  std::size_t dropped = 0;
  bool stopping = false;
  std::thread thread;

  bool finished = false;
  std::condition_variable done;

  void run() {
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [&] { return stopping || !queue.empty(); });
      // Stopping alone is not enough to leave: lines still queued are written first.
      if (queue.empty() && stopping) {
        finished = true;
        done.notify_all();
        return;
      }
      std::deque<std::string> batch;
      batch.swap(queue);
      std::size_t lost = std::exchange(dropped, 0);
      // Writing may block for long, so the mutex is released; write() can go on filling the
      // emptied queue meanwhile.
      lock.unlock();
      if (lost) write_all("WARN  sidecar log: " + std::to_string(lost) + " lines dropped\n");
      for (const auto& line : batch) write_all(line);
      lock.lock();
    }
  }

  static void write_all(std::string_view text) {
    while (!text.empty()) {
      // A write may take only part of the text; the loop goes on with the rest.
      ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return;  // a closed pipe: nothing more can be said
      }
      text.remove_prefix(static_cast<std::size_t>(n));
    }
  }
};

// One above Error, so that enabled() refuses even errors until init() sets a level.
std::atomic<int> g_threshold{static_cast<int>(Level::Error) + 1};
Writer* g_writer = nullptr;

const char* level_name(Level level) {
  switch (level) {
    case Level::Debug:
      return "DEBUG";
    case Level::Info:
      return "INFO ";
    case Level::Warn:
      return "WARN ";
    case Level::Error:
      return "ERROR";
  }
  return "?";
}

std::string utc_now() {
  auto now = std::chrono::system_clock::now();
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03lldZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<long long>(millis));
  return buffer;
}

}  // namespace

std::optional<Level> parse_level(std::string_view text) {
  if (text == "DEBUG") return Level::Debug;
  if (text == "INFO") return Level::Info;
  if (text == "WARN") return Level::Warn;
  if (text == "ERROR") return Level::Error;
  return std::nullopt;
}

void init(bool print, Level level) {
  if (!print || g_writer) return;
  // Set before the thread starts, because the thread reads this pointer. A later init() changes
  // nothing, not even the level.
  g_writer = new Writer();
  g_writer->thread = std::thread([] { g_writer->run(); });
  g_threshold = static_cast<int>(level);
}

void shutdown() {
  if (!g_writer) return;
  g_threshold = static_cast<int>(Level::Error) + 1;
  {
    std::lock_guard lock(g_writer->mutex);
    g_writer->stopping = true;
  }
  g_writer->wake.notify_one();
  std::unique_lock lock(g_writer->mutex);
  if (g_writer->done.wait_for(lock, std::chrono::seconds(1), [] { return g_writer->finished; })) {
    // The lock must be let go before the delete below destroys its mutex.
    lock.unlock();
    g_writer->thread.join();
    delete g_writer;
  } else {
    // A reader that never drains the pipe would hold the exit forever: leave the writer
    // blocked (and its state alive) and let the process end around it.
    lock.unlock();
    g_writer->thread.detach();
  }
  g_writer = nullptr;
}

bool enabled(Level level) {
  return static_cast<int>(level) >= g_threshold.load();
}

// The level is only printed here, not compared with the threshold; that test is enabled().
void write(Level level, std::string_view service, std::string_view message, const Fields& fields) {
  Writer* writer = g_writer;
  if (!writer) return;
  std::string line = utc_now();
  line += ' ';
  line += level_name(level);
  line += " service=";
  line += service;
  line += ' ';
  line += message;
  for (const auto& [key, value] : fields) {
    line += ' ';
    line += key;
    line += '=';
    line += value;
  }
  // Whatever a caller passes, keys and tokens never reach the log.
  line = scrub::secrets(line);
  line += '\n';
  {
    std::lock_guard lock(writer->mutex);
    // A full queue drops the new line and keeps the older ones; the writer reports the count with
    // its next batch.
    if (writer->queue.size() >= kQueueLimit) {
      ++writer->dropped;
      return;
    }
    writer->queue.push_back(std::move(line));
  }
  writer->wake.notify_one();
}

}  // namespace sidecar::log
