#pragma once

#include <string>

#include "lib/init_records.hpp"
#include "lib/type_registry.hpp"

namespace velmora::init {

// The connection data as the page keeps it in window.__VELMORA__.
struct ServerConfig {
  std::string server_url;  // written as "serverURL"
  std::string username;
  std::string password;
  std::string platform;

  bool operator==(const ServerConfig&) const = default;
};

// url, username or "velmora", password or "", platform "desktop-command".
ServerConfig server_config_from(const ServerReadyData& data);
// {"serverURL":...,"username":...,"password":...,"platform":...}
std::string serialize_server_config(const ServerConfig& config);
TypeDescription describe_server_config();

}  // namespace velmora::init
