// The desktop integration commands as the dispatcher runs them: each reads its arguments from
// the request, runs its body and answers. The facilities come from the application state
// when an os::Platform is managed there (tests), else from this machine.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "framework/invoke.hpp"

namespace velmora::desktop {

// Inline: they may start programs and wait for them on the calling thread.
void check_app_exists_command(fw::InvokeRequest& request);
void resolve_app_path_command(fw::InvokeRequest& request);
void open_path_command(fw::InvokeRequest& request);
void wsl_path_command(fw::InvokeRequest& request);

// Tasks on the asynchronous run time, with the request moved into them.
boost::asio::awaitable<void> import_claude_credentials_command(fw::InvokeRequest request);
boost::asio::awaitable<void> parse_markdown_command(fw::InvokeRequest request);
boost::asio::awaitable<void> capture_screen_command(fw::InvokeRequest request);
boost::asio::awaitable<void> set_dock_icon_command(fw::InvokeRequest request);
boost::asio::awaitable<void> get_dock_icon_command(fw::InvokeRequest request);

}  // namespace velmora::desktop
