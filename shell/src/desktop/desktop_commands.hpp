// The desktop integration commands as the dispatcher runs them: each reads its arguments from
// the request, runs its body and gives back its result (lib/command_body.hpp). The facilities
// come from the application state when an os::Platform is managed there (tests), else from
// this machine.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "framework/invoke.hpp"
#include "lib/command_body.hpp"

namespace velmora::desktop {

// Inline: they may start programs and wait for them on the calling thread.
CommandResult check_app_exists_command(fw::InvokeRequest& request);
CommandResult resolve_app_path_command(fw::InvokeRequest& request);
CommandResult open_path_command(fw::InvokeRequest& request);
CommandResult wsl_path_command(fw::InvokeRequest& request);

// Tasks on the asynchronous run time.
boost::asio::awaitable<CommandResult> import_claude_credentials_command(fw::InvokeRequest& request);
boost::asio::awaitable<CommandResult> parse_markdown_command(fw::InvokeRequest& request);
boost::asio::awaitable<CommandResult> capture_screen_command(fw::InvokeRequest& request);
boost::asio::awaitable<CommandResult> set_dock_icon_command(fw::InvokeRequest& request);
boost::asio::awaitable<CommandResult> get_dock_icon_command(fw::InvokeRequest& request);

}  // namespace velmora::desktop
