#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace velmora::logging {

// Most severe first; a filter passes an event whose level is at or above its own severity.
enum class Level : std::uint8_t { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view level_name(Level level);
// Case-insensitive level names; nullopt for anything else.
std::optional<Level> parse_level(std::string_view text);

}  // namespace velmora::logging
