// The steps of the start-up task that stand on their own.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "framework/app.hpp"
#include "framework/result.hpp"
#include "server/async_event.hpp"
#include "server/health.hpp"

namespace velmora::init {

inline constexpr std::string_view kHost = "127.0.0.1";

// VELMORA_PORT when it reads as a 16-bit decimal (digits, one optional leading "+"), else a
// port the system picks on 127.0.0.1. Errors: "Failed to bind to find free port", "Failed to
// get local address".
fw::Result<std::uint16_t> pick_server_port();

// <data home>/velmora/velmora.db, the data home being $XDG_DATA_HOME when set and not empty,
// else ~/.local/share. Error: "cannot determine home directory".
fw::Result<std::filesystem::path> database_path();
// True when anything is at the database path, and when the path cannot be determined.
bool database_exists();

// A new random version-4 UUID, hyphenated, lower case.
std::string new_password();

// One-time listener of "loading-window-complete" for the application target. The returned
// event is set when the event has arrived, or when the listener goes without it.
std::shared_ptr<server::AsyncEvent> register_loading_complete_listener(const fw::AppHandle& app);

// Waits for the migration (when there is one), then for the health waiter for at most
// `health_limit`, and logs the outcome. Never fails.
boost::asio::awaitable<void> await_sidecar_health(
    const std::shared_ptr<server::AsyncEvent>& migration_wait,
    const std::shared_ptr<server::HealthJoin>& health,
    std::chrono::steady_clock::duration health_limit);

}  // namespace velmora::init
