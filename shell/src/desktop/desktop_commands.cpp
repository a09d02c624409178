#include "desktop_commands.hpp"

#include <nlohmann/json.hpp>

#include "credentials/claude_import.hpp"
#include "lib/command_args.hpp"
#include "lib/settings_commands.hpp"
#include "markdown/markdown.hpp"
#include "open.hpp"
#include "os/platform.hpp"
#include "screen/screen_commands.hpp"
#include "wsl_path.hpp"

namespace velmora::desktop {

namespace {

std::string json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::shared_ptr<const os::Platform> platform_of(const fw::InvokeRequest& request) {
  if (auto managed = request.app->state().get<os::Platform>()) return managed;
  return os::live_platform();
}

}  // namespace

void check_app_exists_command(fw::InvokeRequest& request) {
  auto app_name = CommandArgs(request).required<std::string>("appName", read_text);
  if (!app_name) return request.responder.reject(app_name.error().message);
  request.responder.resolve(check_app_exists(*app_name, *platform_of(request)) ? "true" : "false");
}

void resolve_app_path_command(fw::InvokeRequest& request) {
  auto app_name = CommandArgs(request).required<std::string>("appName", read_text);
  if (!app_name) return request.responder.reject(app_name.error().message);
  auto path = resolve_app_path(*app_name, *platform_of(request));
  request.responder.resolve(path ? json_text(*path) : "null");
}

void open_path_command(fw::InvokeRequest& request) {
  CommandArgs args(request);
  auto path = args.required<std::string>("path", read_text);
  if (!path) return request.responder.reject(path.error().message);
  auto app_name = args.optional<std::string>("appName", read_text);
  if (!app_name) return request.responder.reject(app_name.error().message);
  auto opened = open_path(*path, *app_name, *platform_of(request));
  if (!opened) return request.responder.reject(opened.error().message);
  request.responder.resolve("null");
}

void wsl_path_command(fw::InvokeRequest& request) {
  CommandArgs args(request);
  auto path = args.required<std::string>("path", read_text);
  if (!path) return request.responder.reject(path.error().message);
  auto mode = args.optional<WslPathMode>("mode", read_wsl_path_mode);
  if (!mode) return request.responder.reject(mode.error().message);
  auto converted = wsl_path(*path, *mode, *platform_of(request)->launcher);
  if (!converted) return request.responder.reject(converted.error().message);
  request.responder.resolve(json_text(*converted));
}

boost::asio::awaitable<void> import_claude_credentials_command(fw::InvokeRequest request) {
  auto platform = platform_of(request);
  auto found = credentials::import_claude_credentials(platform->environment->profile_folder());
  if (!found) co_return request.responder.reject(found.error().message);
  request.responder.resolve(credentials::serialize_claude_import_result(*found));
}

boost::asio::awaitable<void> parse_markdown_command(fw::InvokeRequest request) {
  auto markdown = CommandArgs(request).required<std::string>("markdown", read_text);
  if (!markdown) co_return request.responder.reject(markdown.error().message);
  request.responder.resolve(json_text(markdown::render_markdown(*markdown)));
}

boost::asio::awaitable<void> capture_screen_command(fw::InvokeRequest request) {
  auto mode = CommandArgs(request).required<std::string>("mode", read_text);
  if (!mode) co_return request.responder.reject(mode.error().message);
  auto captured = screen::capture_screen(*mode);
  if (!captured) co_return request.responder.reject(captured.error().message);
  request.responder.resolve(json_text(*captured));
}

boost::asio::awaitable<void> set_dock_icon_command(fw::InvokeRequest request) {
  auto icon = CommandArgs(request).required<std::string>("icon", read_text);
  if (!icon) co_return request.responder.reject(icon.error().message);
  screen::set_dock_icon(*icon);
  request.responder.resolve("null");
}

boost::asio::awaitable<void> get_dock_icon_command(fw::InvokeRequest request) {
  request.responder.resolve(json_text(screen::get_dock_icon()));
  co_return;
}

}  // namespace velmora::desktop
