/*
 * Checks the JSON type of a value before reading it and, on a mismatch, builds an error text
 * naming what was found and what was expected. The readers never convert: the number 1 is not
 * accepted as a boolean, nor null as an empty string.
 */
#include "json_read.hpp"

#include <cmath>
#include <cstdio>

#include "logging/record.hpp"

namespace velmora::json_read {

std::string describe(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    // The library keeps signed and unsigned apart: a parsed 5 is unsigned, -5 signed. Reading each
    // as its own type keeps values above the signed 64-bit range intact.
    case json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case json::value_t::number_float: {
      double number = value.get<double>();
      char text[64];
      // Whole numbers keep one decimal so they differ from integers: 3.0 prints as `3.0`, where
      // the other format would give `3`. Below 1e16 there are at most 16 digits before the point,
      // which fits the buffer.
      if (std::trunc(number) == number && std::fabs(number) < 1e16) {
        std::snprintf(text, sizeof text, "%.1f", number);
      } else {
        std::snprintf(text, sizeof text, "%.17g", number);
      }
      return std::string("floating point `") + text + "`";
    }
    case json::value_t::string:
      return "string " + logging::quoted(value.get<std::string>());
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    case json::value_t::binary:
      return "byte array";
    case json::value_t::discarded:
      return "unit value";
  }
  return "unit value";
}

fw::Error invalid_type(const json& found, std::string_view expected) {
  return fw::fail("invalid type: " + describe(found) + ", expected " + std::string(expected));
}

fw::Error invalid_length(std::size_t length, std::string_view expected) {
  return fw::fail("invalid length " + std::to_string(length) + ", expected " +
                  std::string(expected));
}

fw::Error missing_field(std::string_view name) {
  return fw::fail("missing field `" + std::string(name) + "`");
}

// For `x11` against wayland and auto the text is: unknown variant `x11`, expected `wayland` or
// `auto`. A single name stands alone, with neither "one of" nor a separator.
fw::Error unknown_variant(std::string_view text, std::initializer_list<std::string_view> names) {
  std::string message = "unknown variant `" + std::string(text) + "`, expected ";
  if (names.size() == 0) return fw::fail(message + "nothing");
  if (names.size() > 2) message += "one of ";
  std::size_t index = 0;
  for (auto name : names) {
    if (index > 0) message += names.size() == 2 ? " or " : ", ";
    message += "`" + std::string(name) + "`";
    ++index;
  }
  return fw::fail(std::move(message));
}

fw::Result<std::string> string(const json& value) {
  if (!value.is_string()) return invalid_type(value, "a string");
  return value.get<std::string>();
}

fw::Result<bool> boolean(const json& value) {
  if (!value.is_boolean()) return invalid_type(value, "a boolean");
  return value.get<bool>();
}

}  // namespace velmora::json_read
