// The bodies of `get_server_config` and `await_initialization`: they read what the start-up
// task published and change nothing.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "framework/invoke.hpp"
#include "init/init_state.hpp"
#include "init/server_config.hpp"

namespace velmora::init {

inline constexpr std::string_view kSidecarDataError = "Failed to get sidecar data";

fw::Result<ServerConfig> get_server_config(const ServerReadyState& state);

// Sends each phase on `events` until `Done` (or until every publisher is gone), then answers
// the connection data.
boost::asio::awaitable<fw::Result<ServerReadyData>> await_initialization(
    const ServerReadyState& state, const InitState& init_state, const fw::ChannelSender& events);

}  // namespace velmora::init
