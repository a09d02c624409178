/*
 * Receives GLib's structured log records and passes them to the logger as library events. The
 * record's flags give both a level and a severity mark, and its fields supply the domain, used as
 * the target, and the message.
 */
#include "glib_bridge.hpp"

#include <glib.h>

#include <string>
#include <string_view>

#include "logger.hpp"

namespace velmora::logging {

namespace {

// GLib aborts right after a fatal record; a critical one usually means a crash is near.
bool is_severe(GLogLevelFlags flags) {
  return (flags & (G_LOG_FLAG_FATAL | G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) != 0;
}

Level level_of(GLogLevelFlags flags) {
  // The flags are a bit set, so the most severe bits are tested first. A fatal warning stays Warn
  // here, yet `is_severe` still lets it past the filter.
  if ((flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) != 0) return Level::Error;
  if ((flags & G_LOG_LEVEL_WARNING) != 0) return Level::Warn;
  if ((flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) != 0) return Level::Info;
  return Level::Debug;
}

std::string_view field_text(const GLogField& field) {
  if (field.value == nullptr) return {};
  // A negative length marks a NUL-terminated string; otherwise the length counts bytes and no
  // terminator may be assumed.
  if (field.length < 0) return static_cast<const char*>(field.value);
  return {static_cast<const char*>(field.value), static_cast<std::size_t>(field.length)};
}

GLogWriterOutput write_record(GLogLevelFlags flags, const GLogField* fields, gsize count,
                              gpointer) {
  std::string_view domain;
  std::string_view message;
  for (gsize i = 0; i < count; ++i) {
    std::string_view key = fields[i].key;
    if (key == "GLIB_DOMAIN") domain = field_text(fields[i]);
    if (key == "MESSAGE") message = field_text(fields[i]);
  }
  log_library_record(level_of(flags), domain.empty() ? std::string_view("glib") : domain, message,
                     is_severe(flags));
  // Reported as handled even when the filter dropped the record, since dropping it was our
  // decision.
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

void install_glib_bridge() {
  g_log_set_writer_func(write_record, nullptr, nullptr);
}

}  // namespace velmora::logging
