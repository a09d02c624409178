#include "commands.hpp"

#include <array>
#include <boost/asio/awaitable.hpp>
#include <string_view>

#include "command_args.hpp"
#include "credentials/claude_import_result.hpp"
#include "desktop/desktop_commands.hpp"
#include "init/init_commands.hpp"
#include "json_read.hpp"
#include "server/kill.hpp"
#include "settings_commands.hpp"

namespace velmora {

namespace {

namespace asio = boost::asio;
using nlohmann::json;

std::string json_text(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

void answer(fw::Responder& responder, const fw::Result<void>& result) {
  if (result) {
    responder.resolve("null");
  } else {
    responder.reject(result.error().message);
  }
}

// Inline bodies: read the arguments, run, answer.
void kill_sidecar_command(fw::InvokeRequest& request) {
  server::kill_sidecar(*request.app);
  request.responder.resolve("null");
}

void get_default_server_url_command(fw::InvokeRequest& request) {
  auto url = get_default_server_url(*request.app);
  if (!url) return request.responder.reject(url.error().message);
  request.responder.resolve(*url ? json_text(**url) : "null");
}

void get_wsl_config_command(fw::InvokeRequest& request) {
  request.responder.resolve(server::serialize_wsl_config(get_wsl_config(*request.app)));
}

void set_wsl_config_command(fw::InvokeRequest& request) {
  CommandArgs args(request);
  auto config = args.required<server::WslConfig>("config", server::read_wsl_config);
  if (!config) return request.responder.reject(config.error().message);
  answer(request.responder, set_wsl_config(*request.app, *config));
}

void get_display_backend_command(fw::InvokeRequest& request) {
  auto backend = get_display_backend();
  request.responder.resolve(backend ? json_text(display_backend_name(*backend)) : "null");
}

void set_display_backend_command(fw::InvokeRequest& request) {
  CommandArgs args(request);
  auto backend = args.required<LinuxDisplayBackend>("backend", read_display_backend);
  if (!backend) return request.responder.reject(backend.error().message);
  set_display_backend(*request.app, *backend);
  request.responder.resolve("null");
}

void install_cli_command(fw::InvokeRequest& request) {
  auto installed = install_cli(*request.app);
  if (!installed) return request.responder.reject(installed.error().message);
  request.responder.resolve(json_text(*installed));
}

// Task bodies run on the asynchronous run time with the request moved into them.
asio::awaitable<void> set_default_server_url_command(fw::InvokeRequest request) {
  CommandArgs args(request);
  auto url = args.optional<std::string>("url", read_text);
  if (!url) co_return request.responder.reject(url.error().message);
  answer(request.responder, set_default_server_url(*request.app, *url));
}

asio::awaitable<void> await_initialization_command(fw::InvokeRequest request) {
  CommandArgs args(request);
  auto state = args.state<init::ServerReadyState>("state");
  if (!state) co_return request.responder.reject(state.error().message);
  auto init_state = args.state<init::InitState>("initState");
  if (!init_state) co_return request.responder.reject(init_state.error().message);
  auto events = args.required<fw::ChannelSender>(
      "events", [&request](const json& value) -> fw::Result<fw::ChannelSender> {
        if (request.open_channel) {
          if (auto sender = request.open_channel(value)) return std::move(*sender);
        }
        return json_read::invalid_type(value, "a channel `__CHANNEL__:<id>`");
      });
  if (!events) co_return request.responder.reject(events.error().message);
  auto ready = co_await init::await_initialization(**state, **init_state, *events);
  if (!ready) co_return request.responder.reject(ready.error().message);
  request.responder.resolve(serialize_server_ready_data(*ready));
}

asio::awaitable<void> get_server_config_command(fw::InvokeRequest request) {
  CommandArgs args(request);
  auto state = args.state<init::ServerReadyState>("state");
  if (!state) co_return request.responder.reject(state.error().message);
  auto config = init::get_server_config(**state);
  if (!config) co_return request.responder.reject(config.error().message);
  request.responder.resolve(init::serialize_server_config(*config));
}

using InlineBody = void (*)(fw::InvokeRequest&);
using TaskBody = asio::awaitable<void> (*)(fw::InvokeRequest);

struct Command {
  std::string_view name;
  InlineBody run_inline = nullptr;
  TaskBody run_task = nullptr;
};

constexpr std::array kCommands = {
    Command{"kill_sidecar", kill_sidecar_command},
    Command{"install_cli", install_cli_command},
    Command{"import_claude_credentials", nullptr, desktop::import_claude_credentials_command},
    Command{"await_initialization", nullptr, await_initialization_command},
    Command{"get_default_server_url", get_default_server_url_command},
    Command{"set_default_server_url", nullptr, set_default_server_url_command},
    Command{"get_wsl_config", get_wsl_config_command},
    Command{"set_wsl_config", set_wsl_config_command},
    Command{"get_display_backend", get_display_backend_command},
    Command{"set_display_backend", set_display_backend_command},
    Command{"parse_markdown_command", nullptr, desktop::parse_markdown_command},
    Command{"check_app_exists", desktop::check_app_exists_command},
    Command{"wsl_path", desktop::wsl_path_command},
    Command{"resolve_app_path", desktop::resolve_app_path_command},
    Command{"open_path", desktop::open_path_command},
    Command{"capture_screen", nullptr, desktop::capture_screen_command},
    Command{"set_dock_icon", nullptr, desktop::set_dock_icon_command},
    Command{"get_dock_icon", nullptr, desktop::get_dock_icon_command},
    Command{"get_server_config", nullptr, get_server_config_command},
};

const Command* find_command(std::string_view name) {
  for (const auto& command : kCommands) {
    // The length test settles most misses without comparing bytes.
    if (command.name.size() == name.size() && command.name == name) return &command;
  }
  return nullptr;
}

}  // namespace

bool invoke_handler(fw::InvokeRequest& request) {
  const Command* command = find_command(request.command);
  if (command == nullptr) return false;
  if (command->run_inline != nullptr) {
    command->run_inline(request);
    return true;
  }
  auto& runtime = request.app->runtime();
  runtime.spawn(command->run_task(std::move(request)));
  return true;
}

std::vector<CommandSpec> command_specs(TypeCollection& types) {
  types.add(credentials::describe_claude_import_result());
  types.add(describe_init_step());
  types.add(describe_server_ready_data());
  types.add(server::describe_wsl_config());
  types.add(describe_display_backend());
  types.add(describe_wsl_path_mode());
  types.add(init::describe_server_config());
  return {
      {false, "kill_sidecar", {}, "null", std::nullopt},
      {false, "install_cli", {}, "string", "string"},
      {true, "import_claude_credentials", {}, "ClaudeImportResult", "string"},
      {true,
       "await_initialization",
       {{"events", "Channel<InitStep>"}},
       "ServerReadyData",
       "string"},
      {false, "get_default_server_url", {}, "string | null", "string"},
      {true, "set_default_server_url", {{"url", "string | null"}}, "null", "string"},
      {false, "get_wsl_config", {}, "WslConfig", std::nullopt},
      {false, "set_wsl_config", {{"config", "WslConfig"}}, "null", "string"},
      {false, "get_display_backend", {}, "LinuxDisplayBackend | null", std::nullopt},
      {false, "set_display_backend", {{"_backend", "LinuxDisplayBackend"}}, "null", std::nullopt},
      {true, "parse_markdown_command", {{"markdown", "string"}}, "string", std::nullopt},
      {false, "check_app_exists", {{"app_name", "string"}}, "boolean", std::nullopt},
      {false, "wsl_path", {{"path", "string"}, {"mode", "WslPathMode | null"}}, "string", "string"},
      {false, "resolve_app_path", {{"app_name", "string"}}, "string | null", std::nullopt},
      {false, "open_path", {{"path", "string"}, {"app_name", "string | null"}}, "null", "string"},
      {true, "capture_screen", {{"mode", "string"}}, "string", "string"},
      {true, "set_dock_icon", {{"icon", "string"}}, "null", std::nullopt},
      {true, "get_dock_icon", {}, "string", std::nullopt},
      {true,
       "get_server_config",
       {},
       "ServerConfig",
       "string",
       "Injects the sidecar connection data into the web interface via `window.__VELMORA__`."},
  };
}

}  // namespace velmora
