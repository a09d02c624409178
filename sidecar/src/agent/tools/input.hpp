// Reading a tool's input object and shaping its output.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "agent/tool.hpp"

namespace sidecar::agent::tools {

std::string required_text(const nlohmann::json& input, const char* name);
std::optional<std::string> optional_text(const nlohmann::json& input, const char* name);
std::optional<std::int64_t> optional_integer(const nlohmann::json& input, const char* name,
                                             std::int64_t low, std::int64_t high);
bool optional_flag(const nlohmann::json& input, const char* name);

// `text` cut to at most `limit` bytes (at a character boundary) with a note of what was left.
std::string capped(std::string text, std::size_t limit);

// True when the bytes look like a binary file (a NUL byte in the first 8 KiB).
bool looks_binary(std::string_view bytes);

}  // namespace sidecar::agent::tools
