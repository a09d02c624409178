/*
 * Adapts requests to the desktop, credential, markdown and screen functions: a command reads its
 * arguments, returns the first argument error unchanged, calls one function and wraps what it
 * gives back. Commands that need machine facilities get them through one helper, so a platform
 * managed in the application state replaces the real one for the whole call. The awaitable
 * commands contain no co_await, so once resumed they run to their end without giving up the
 * thread.
 */
#include "desktop_commands.hpp"

#include <nlohmann/json.hpp>

#include "credentials/claude_import.hpp"
#include "lib/command_args.hpp"
#include "lib/command_body.hpp"
#include "lib/settings_commands.hpp"
#include "markdown/markdown.hpp"
#include "open.hpp"
#include "os/platform.hpp"
#include "screen/screen_commands.hpp"
#include "wsl_path.hpp"

namespace velmora::desktop {

namespace {

std::shared_ptr<const os::Platform> platform_of(const fw::InvokeRequest& request) {
  // A managed platform wins over the live one. Callers that dereference the returned pointer
  // inside a call expression rely on the temporary living until that full expression ends.
  if (auto managed = request.app->state().get<os::Platform>()) return managed;
  return os::live_platform();
}

}  // namespace

CommandResult check_app_exists_command(fw::InvokeRequest& request) {
  auto app_name = CommandArgs(request).required<std::string>("appName", read_text);
  if (!app_name) return app_name.error();
  return json_text(check_app_exists(*app_name, *platform_of(request)));
}

CommandResult resolve_app_path_command(fw::InvokeRequest& request) {
  auto app_name = CommandArgs(request).required<std::string>("appName", read_text);
  if (!app_name) return app_name.error();
  auto path = resolve_app_path(*app_name, *platform_of(request));
  // An application that is not found is a successful null, not an error.
  if (!path) return null_result();
  return json_text(*path);
}

CommandResult open_path_command(fw::InvokeRequest& request) {
  CommandArgs args(request);
  auto path = args.required<std::string>("path", read_text);
  if (!path) return path.error();
  auto app_name = args.optional<std::string>("appName", read_text);
  // This catches only a failed read. An absent name passes on as an empty optional, which makes
  // open_path use the default action.
  if (!app_name) return app_name.error();
  return null_result(open_path(*path, *app_name, *platform_of(request)));
}

CommandResult wsl_path_command(fw::InvokeRequest& request) {
  CommandArgs args(request);
  auto path = args.required<std::string>("path", read_text);
  if (!path) return path.error();
  auto mode = args.optional<WslPathMode>("mode", read_wsl_path_mode);
  // As with the application name above, an absent mode is no error here; wsl_path receives the
  // empty optional and decides.
  if (!mode) return mode.error();
  auto converted = wsl_path(*path, *mode, *platform_of(request)->launcher);
  if (!converted) return converted.error();
  return json_text(*converted);
}

// The coroutine keeps only a reference to the request, so the caller must keep the request alive
// until the task has finished. The same holds for the tasks below that read arguments.
boost::asio::awaitable<CommandResult> import_claude_credentials_command(
    fw::InvokeRequest& request) {
  auto platform = platform_of(request);
  auto found = credentials::import_claude_credentials(platform->environment->profile_folder());
  if (!found) co_return found.error();
  // The summary is already serialized JSON, so it is returned without json_text.
  co_return credentials::serialize_claude_import_result(*found);
}

boost::asio::awaitable<CommandResult> parse_markdown_command(fw::InvokeRequest& request) {
  auto markdown = CommandArgs(request).required<std::string>("markdown", read_text);
  if (!markdown) co_return markdown.error();
  co_return json_text(markdown::render_markdown(*markdown));
}

boost::asio::awaitable<CommandResult> capture_screen_command(fw::InvokeRequest& request) {
  auto mode = CommandArgs(request).required<std::string>("mode", read_text);
  if (!mode) co_return mode.error();
  auto captured = screen::capture_screen(*mode);
  if (!captured) co_return captured.error();
  co_return json_text(*captured);
}

boost::asio::awaitable<CommandResult> set_dock_icon_command(fw::InvokeRequest& request) {
  auto icon = CommandArgs(request).required<std::string>("icon", read_text);
  if (!icon) co_return icon.error();
  screen::set_dock_icon(*icon);
  co_return null_result();
}

boost::asio::awaitable<CommandResult> get_dock_icon_command(fw::InvokeRequest&) {
  co_return json_text(screen::get_dock_icon());
}

}  // namespace velmora::desktop
