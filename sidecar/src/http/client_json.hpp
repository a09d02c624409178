// JSON from clients, parsed with a bound on its nesting. Copies and dumps of a value recurse once
// per level, so a body nested tens of thousands deep would exhaust the stack long after parsing;
// the bound stops such a body while it is parsed.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace sidecar::http {

inline constexpr int kJsonDepthLimit = 64;

struct ClientJson {
  nlohmann::json value;  // discarded when `error` is set
  std::string error;     // why the text was refused, for the 400 answer
};

ClientJson parse_client_json(std::string_view text);

}  // namespace sidecar::http
