/*
 * Turns the sidecar's connection data into the record handed to the page, fills in defaults for
 * absent credentials, and describes that record's fields for the type registry.
 */
#include "server_config.hpp"

#include <nlohmann/json.hpp>

namespace velmora::init {

ServerConfig server_config_from(const ServerReadyData& data) {
  return {data.url, data.username.value_or("velmora"), data.password.value_or(""),
          "desktop-command"};
}

std::string serialize_server_config(const ServerConfig& config) {
  // The ordered variant writes keys in the order they are assigned; the plain json type would sort
  // them.
  nlohmann::ordered_json out;
  out["serverURL"] = config.server_url;
  out["username"] = config.username;
  out["password"] = config.password;
  out["platform"] = config.platform;
  // With the default handler dump() throws on invalid UTF-8; `replace` writes U+FFFD instead.
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

TypeDescription describe_server_config() {
  TypeDescription type{"ServerConfig", "velmora_command_lib::init", TypeDescription::Kind::Record};
  type.fields = {{"server_url", "serverURL", "string"},
                 {"username", "username", "string"},
                 {"password", "password", "string"},
                 {"platform", "platform", "string"}};
  return type;
}

}  // namespace velmora::init
