/*
 * Turns the one-flag WSL setting into JSON text and back, and describes its shape for the type
 * registry. The key "enabled" is written out separately in the writer, the reader and the
 * description, so a rename must reach all three.
 */
#include "wsl_config.hpp"

#include "lib/json_read.hpp"

namespace velmora::server {

std::string serialize_wsl_config(const WslConfig& config) {
  return config.enabled ? R"({"enabled":true})" : R"({"enabled":false})";
}

fw::Result<WslConfig> read_wsl_config(const nlohmann::json& value) {
  const nlohmann::json* enabled = nullptr;
  if (value.is_object()) {
    auto found = value.find("enabled");
    if (found == value.end()) return json_read::missing_field("enabled");
    enabled = &*found;
  } else if (value.is_array()) {
    if (value.empty()) return json_read::invalid_length(0, "struct WslConfig with 1 element");
    if (value.size() > 1) return json_read::invalid_length(value.size(), "fewer elements in array");
    // The two length checks above keep this index in range: [] fails with length 0 and
    // [true,false] with length 2.
    enabled = &value[0];
  } else {
    return json_read::invalid_type(value, "struct WslConfig");
  }
  auto flag = json_read::boolean(*enabled);
  if (!flag) return flag.error();
  return WslConfig{*flag};
}

TypeDescription describe_wsl_config() {
  TypeDescription type{"WslConfig", "velmora_command_lib::server", TypeDescription::Kind::Record};
  type.fields = {{"enabled", "enabled", "boolean"}};
  return type;
}

}  // namespace velmora::server
