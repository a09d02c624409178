#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "framework/result.hpp"
#include "lib/type_registry.hpp"

namespace velmora::server {

struct WslConfig {
  bool enabled = false;
  bool operator==(const WslConfig&) const = default;
};

// {"enabled":true|false}
std::string serialize_wsl_config(const WslConfig& config);
// An object with a boolean `enabled` (other keys ignored), or a one-element array.
fw::Result<WslConfig> read_wsl_config(const nlohmann::json& value);
TypeDescription describe_wsl_config();

}  // namespace velmora::server
