// The sidecar's own log: one line per event on standard error when --print-logs is given.
// Lines go through a writer thread with a bounded queue, so a slow reader of the pipe never
// stalls a request; when the queue is full, lines are dropped and counted.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sidecar::log {

enum class Level { Debug, Info, Warn, Error };

std::optional<Level> parse_level(std::string_view text);

// Starts the writer. Without `print`, nothing is written.
void init(bool print, Level level);
// Writes what is queued and stops the writer.
void shutdown();

using Fields = std::vector<std::pair<std::string_view, std::string>>;

bool enabled(Level level);
void write(Level level, std::string_view service, std::string_view message, const Fields& fields);

inline void debug(std::string_view service, std::string_view message, const Fields& fields = {}) {
  if (enabled(Level::Debug)) write(Level::Debug, service, message, fields);
}
inline void info(std::string_view service, std::string_view message, const Fields& fields = {}) {
  if (enabled(Level::Info)) write(Level::Info, service, message, fields);
}
inline void warn(std::string_view service, std::string_view message, const Fields& fields = {}) {
  if (enabled(Level::Warn)) write(Level::Warn, service, message, fields);
}
inline void error(std::string_view service, std::string_view message, const Fields& fields = {}) {
  if (enabled(Level::Error)) write(Level::Error, service, message, fields);
}

}  // namespace sidecar::log
