// One log event and its fields, as the outputs format it.
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "level.hpp"

namespace velmora::logging {

// The quoted form of a text: in double quotes, with quotes, backslashes and control
// characters escaped.
std::string quoted(std::string_view text);

// A field whose value is already in its written form.
struct Field {
  std::string name;
  std::string value;

  static Field text(std::string name, std::string_view value) {
    return {std::move(name), quoted(value)};
  }
  static Field debug(std::string name, std::string value) {
    return {std::move(name), std::move(value)};
  }
  template <std::integral T>
  static Field number(std::string name, T value) {
    if constexpr (std::same_as<T, bool>) return {std::move(name), value ? "true" : "false"};
    return {std::move(name), std::to_string(value)};
  }
  // Some(n) or None.
  template <std::integral T>
  static Field optional(std::string name, std::optional<T> value) {
    return {std::move(name), value ? "Some(" + std::to_string(*value) + ")" : "None"};
  }
};

struct Record {
  std::chrono::system_clock::time_point time;
  Level level;
  std::string_view target;
  std::string_view message;
  const std::vector<Field>* fields;
  // The enclosing spans, outermost first, each already written as "name{fields}".
  const std::vector<std::string>* spans;
};

// One line, ended by a line feed: time, level, spans, target, message and fields.
std::string format_line(const Record& record, bool colour);
// The RFC 3339 UTC time with microseconds, e.g. "2026-12-16T06:10:14.123456Z".
std::string format_time(std::chrono::system_clock::time_point time);

}  // namespace velmora::logging
