// The shell's structured logger. Events carry a level, a target (the module path), a message
// and fields; they pass the filter once and go to standard error and the dated log file.
// Before init_logging (or a test capture) is installed, events are dropped.
#pragma once

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "filter.hpp"
#include "framework/result.hpp"
#include "record.hpp"

namespace velmora::logging {

// The targets of the shell's own modules.
inline constexpr std::string_view kLib = "velmora_command_lib";
inline constexpr std::string_view kServer = "velmora_command_lib::server";
inline constexpr std::string_view kCli = "velmora_command_lib::cli";
inline constexpr std::string_view kWindows = "velmora_command_lib::windows";

bool enabled(Level level, std::string_view target);
void log(Level level, std::string_view target, std::string_view message,
         const std::vector<Field>& fields = {});

inline void error(std::string_view target, std::string_view message,
                  const std::vector<Field>& f = {}) {
  log(Level::Error, target, message, f);
}
inline void warn(std::string_view target, std::string_view message,
                 const std::vector<Field>& f = {}) {
  log(Level::Warn, target, message, f);
}
inline void info(std::string_view target, std::string_view message,
                 const std::vector<Field>& f = {}) {
  log(Level::Info, target, message, f);
}
inline void debug(std::string_view target, std::string_view message,
                  const std::vector<Field>& f = {}) {
  log(Level::Debug, target, message, f);
}
inline void trace(std::string_view target, std::string_view message,
                  const std::vector<Field>& f = {}) {
  log(Level::Trace, target, message, f);
}

// A span that encloses the events logged on this thread while a SpanGuard of it lives.
// Code that hops threads (coroutines) enters its span around each logging statement.
class Span {
 public:
  explicit Span(std::string name, std::vector<Field> fields = {});
  const std::string& written() const { return written_; }

 private:
  std::string written_;
};

class SpanGuard {
 public:
  explicit SpanGuard(const Span& span);
  ~SpanGuard();
  SpanGuard(const SpanGuard&) = delete;
  SpanGuard& operator=(const SpanGuard&) = delete;
};

class FileWriter;

// Keeps the file writer's worker running; dropping it writes out the queued lines and stops it.
class LogGuard {
 public:
  explicit LogGuard(std::shared_ptr<FileWriter> writer) : writer_(std::move(writer)) {}
  LogGuard(LogGuard&&) noexcept = default;
  LogGuard& operator=(LogGuard&&) noexcept = default;
  ~LogGuard();

 private:
  std::shared_ptr<FileWriter> writer_;
};

inline constexpr std::size_t kQueueCapacity = 128'000;
inline constexpr std::chrono::seconds kRetention{604'800};

// "velmora-desktop_%Y-%m-%d_%H-%M-%S.log" for the local time of `now`.
std::string log_file_name(std::chrono::system_clock::time_point now);
// Deletes every file directly in `dir` last written before `cutoff`; folders stay, failures
// are ignored.
void sweep_old_files(const std::filesystem::path& dir,
                     std::chrono::system_clock::time_point cutoff);

// Sets up logging once per process; every failure is a fatal start-up failure for the caller.
fw::Result<LogGuard> init_logging(const std::filesystem::path& dir);

// A library's log record as an event with `target`. A severe one (critical or fatal) passes
// whatever the filter says and is in the file when this returns: a crash or an abort often
// follows it at once.
void log_library_record(Level level, std::string_view target, std::string_view message,
                        bool severe = false);

// For tests: every event that passes `filter` is formatted (without colour) and handed to
// `sink` while the capture lives. Captures nest; the innermost one receives the events.
class ScopedCapture {
 public:
  using Sink = std::function<void(const std::string& line)>;
  explicit ScopedCapture(Sink sink, Filter filter = Filter::parse("trace").value());
  ~ScopedCapture();
  ScopedCapture(const ScopedCapture&) = delete;
  ScopedCapture& operator=(const ScopedCapture&) = delete;

 private:
  std::shared_ptr<void> installed_;
};

}  // namespace velmora::logging
