// MCP servers as the configuration member `mcp` defines them, keyed by name:
//   {type: "stdio", command: [program, args...], env: {NAME: value}}
//   {type: "http" | "sse", url}
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sidecar::mcp {

using json = nlohmann::json;

enum class Kind { Stdio, Http, Sse };

struct ServerConfig {
  std::string name;
  Kind kind = Kind::Stdio;
  std::vector<std::string> command;                      // stdio
  std::vector<std::pair<std::string, std::string>> env;  // stdio, in the order given
  std::string url;                                       // http, sse
};

// Why a server name is refused (empty, "." or "..", or holding control characters).
std::optional<std::string> name_error(std::string_view name);

// The configured server of this name, when its entry is whole.
std::optional<ServerConfig> server_config(const json& config, const std::string& name);
std::vector<std::string> configured_names(const json& config);

// Why the member `mcp` cannot be stored, or nullopt when it can.
std::optional<std::string> config_error(const json& member);

// The configuration with every server's `env` and `headers` values masked like provider keys,
// as it may be answered.
json mask_secrets(json config);
// Keeps the stored values that a patch sends back masked.
json restore_masked_secrets(json patch, const json& current);
// Why a member still holds a masked value that stood for nothing stored, or nullopt.
std::optional<std::string> masked_value_error(const json& member);

}  // namespace sidecar::mcp
