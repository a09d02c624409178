// The start-up records that cross into the page: the initialisation phase, the connection
// data, and the payload-less "loading-window-complete" event.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "framework/result.hpp"
#include "type_registry.hpp"

namespace velmora {

enum class InitStep { ServerWaiting, SqliteWaiting, Done };

struct ServerReadyData {
  std::string url;
  std::optional<std::string> username;
  std::optional<std::string> password;

  bool operator==(const ServerReadyData&) const = default;
};

struct LoadingWindowComplete {
  bool operator==(const LoadingWindowComplete&) const = default;
};

// {"phase":"server_waiting"} and so on.
std::string serialize_init_step(InitStep step);
// {"url":...,"username":...|null,"password":...|null}
std::string serialize_server_ready_data(const ServerReadyData& data);
std::string serialize_loading_window_complete(const LoadingWindowComplete&);
// Accepts null only.
fw::Result<LoadingWindowComplete> deserialize_loading_window_complete(std::string_view json);

TypeDescription describe_init_step();
TypeDescription describe_server_ready_data();
TypeDescription describe_loading_window_complete();

}  // namespace velmora
