// Reading typed values out of JSON with the reader messages the page sees:
// "invalid type: {found}, expected {expected}", "invalid length {n}, expected {expected}",
// "missing field `{name}`", "unknown variant `{text}`, expected {names}".
#pragma once

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "framework/result.hpp"

namespace velmora::json_read {

using json = nlohmann::json;

// How a value is named in "invalid type" messages: string "x", integer `5`, boolean `true`,
// floating point `1.5`, null, map, sequence.
std::string describe(const json& value);

fw::Error invalid_type(const json& found, std::string_view expected);
fw::Error invalid_length(std::size_t length, std::string_view expected);
fw::Error missing_field(std::string_view name);
// The accepted names, each in backquotes: "`a` or `b`", or "one of `a`, `b`, `c`".
fw::Error unknown_variant(std::string_view text, std::initializer_list<std::string_view> names);

fw::Result<std::string> string(const json& value);
fw::Result<bool> boolean(const json& value);

}  // namespace velmora::json_read
