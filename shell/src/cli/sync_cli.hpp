// The check of the user's installed command-line program against the sidecar next to the
// executable: an older installed copy is handed to the install step. Runs in the background;
// its outcome only reaches the log.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "framework/app.hpp"
#include "framework/result.hpp"

namespace velmora::cli {

// A `--version` call that takes longer is killed and counts as a failure to run.
inline constexpr std::chrono::milliseconds kVersionTimeLimit{10'000};

// $HOME/.velmora/bin/velmora, or nullopt when HOME is unset or not valid UTF-8.
std::optional<std::filesystem::path> installed_cli_path();

// "Failed to query bundled CLI version: {error}"
std::string map_sidecar_version_error(const std::string& error);

fw::Result<void> sync_cli(fw::App& app,
                          std::chrono::milliseconds version_time_limit = kVersionTimeLimit);

// Runs sync_cli on a thread of its own and logs "Failed to sync CLI: {e}" on failure; ends
// when the check has. Start-up spawns it and does not wait for it.
boost::asio::awaitable<void> sync_cli_task(fw::AppHandle app);

}  // namespace velmora::cli
