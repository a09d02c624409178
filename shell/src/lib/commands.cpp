/*
 * Routes a page call by name through one static table to a native body, and renders the same table
 * as binding specs, so dispatch and bindings share one list. Inline bodies finish and are answered
 * before `invoke_handler` returns; task bodies are spawned with ownership of the request and
 * answered once they complete. The bodies here share a pattern: read what they need, return early
 * on the first error, then turn the outcome into JSON text. That text, or the error message,
 * reaches the page through `answer`.
 */
#include "commands.hpp"

#include <boost/asio/awaitable.hpp>
#include <string_view>
#include <variant>

#include "command_args.hpp"
#include "command_body.hpp"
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

// Inline bodies.
CommandResult kill_sidecar_command(fw::InvokeRequest& request) {
  server::kill_sidecar(*request.app);
  return null_result();
}

CommandResult get_default_server_url_command(fw::InvokeRequest& request) {
  auto url = get_default_server_url(*request.app);
  if (!url) return url.error();
  // Two levels are checked: the outer result is a failed read, the inner optional an unset URL,
  // which the page gets as null.
  if (!*url) return null_result();
  return json_text(**url);
}

CommandResult get_wsl_config_command(fw::InvokeRequest& request) {
  return server::serialize_wsl_config(get_wsl_config(*request.app));
}

CommandResult set_wsl_config_command(fw::InvokeRequest& request) {
  CommandArgs args(request);
  auto config = args.required<server::WslConfig>("config", server::read_wsl_config);
  // A reader failure returns before anything is stored, its message already wrapped with the key
  // and the command name.
  if (!config) return config.error();
  return null_result(set_wsl_config(*request.app, *config));
}

CommandResult get_display_backend_command(fw::InvokeRequest&) {
  auto backend = get_display_backend();
  if (!backend) return null_result();
  // Serialising adds the JSON quotes, so the name goes out as a JSON string and not as a bare
  // word.
  return json_text(display_backend_name(*backend));
}

CommandResult set_display_backend_command(fw::InvokeRequest& request) {
  CommandArgs args(request);
  auto backend = args.required<LinuxDisplayBackend>("backend", read_display_backend);
  if (!backend) return backend.error();
  set_display_backend(*request.app, *backend);
  return null_result();
}

CommandResult install_cli_command(fw::InvokeRequest& request) {
  auto installed = install_cli(*request.app);
  if (!installed) return installed.error();
  return json_text(*installed);
}

// Task bodies.
asio::awaitable<CommandResult> set_default_server_url_command(fw::InvokeRequest& request) {
  CommandArgs args(request);
  // None is a valid request here: it erases the saved URL.
  auto url = args.optional<std::string>("url", read_text);
  if (!url) co_return url.error();
  co_return null_result(set_default_server_url(*request.app, *url));
}

// The channel the page opened for the call's `events`.
fw::Result<fw::ChannelSender> events_channel(const fw::InvokeRequest& request) {
  // The reader runs inside `required`, before this function returns, so capturing `request` by
  // reference holds.
  return CommandArgs(request).required<fw::ChannelSender>(
      "events", [&request](const json& value) -> fw::Result<fw::ChannelSender> {
        // A request without an opener and a value the opener turns down both fall through to the
        // same type error.
        if (request.open_channel) {
          if (auto sender = request.open_channel(value)) return std::move(*sender);
        }
        return json_read::invalid_type(value, "a channel `__CHANNEL__:<id>`");
      });
}

asio::awaitable<CommandResult> await_initialization_command(fw::InvokeRequest& request) {
  CommandArgs args(request);
  // Both states are looked up before the channel is opened, so a call refused for a missing state
  // opens none.
  auto state = args.state<init::ServerReadyState>("state");
  if (!state) co_return state.error();
  auto init_state = args.state<init::InitState>("initState");
  if (!init_state) co_return init_state.error();
  auto events = events_channel(request);
  if (!events) co_return events.error();
  // The shared pointers and the sender live in this coroutine's frame, which keeps them valid
  // while the wait is suspended.
  auto ready = co_await init::await_initialization(**state, **init_state, *events);
  if (!ready) co_return ready.error();
  co_return serialize_server_ready_data(*ready);
}

asio::awaitable<CommandResult> get_server_config_command(fw::InvokeRequest& request) {
  CommandArgs args(request);
  auto state = args.state<init::ServerReadyState>("state");
  if (!state) co_return state.error();
  auto config = init::get_server_config(**state);
  if (!config) co_return config.error();
  co_return init::serialize_server_config(*config);
}

// One native command: its body, and its signature as the page's bindings show it.
struct Command {
  std::string name;
  // The alternative held decides how the call runs, on the calling thread or on the run time, and
  // also sets `is_task` in the spec.
  std::variant<InlineBody, TaskBody> body;
  std::vector<std::pair<std::string, std::string>> arguments;  // as in CommandSpec
  std::string result;
  std::optional<std::string> error;
  std::string doc;
};

// The commands in registration order.
const std::vector<Command>& commands() {
  // Built once on first use and never changed, so the pointers `find_command` gives out stay valid
  // while the program runs. Rows that stop before `doc` leave it empty. A new command needs a row
  // here to be both callable and listed in the bindings.
  static const std::vector<Command> table = {
      {"kill_sidecar", kill_sidecar_command, {}, "null", std::nullopt},
      {"install_cli", install_cli_command, {}, "string", "string"},
      {"import_claude_credentials",
       desktop::import_claude_credentials_command,
       {},
       "ClaudeImportResult",
       "string"},
      {"await_initialization",
       await_initialization_command,
       {{"events", "Channel<InitStep>"}},
       "ServerReadyData",
       "string"},
      {"get_default_server_url", get_default_server_url_command, {}, "string | null", "string"},
      {"set_default_server_url",
       set_default_server_url_command,
       {{"url", "string | null"}},
       "null",
       "string"},
      {"get_wsl_config", get_wsl_config_command, {}, "WslConfig", std::nullopt},
      {"set_wsl_config", set_wsl_config_command, {{"config", "WslConfig"}}, "null", "string"},
      {"get_display_backend",
       get_display_backend_command,
       {},
       "LinuxDisplayBackend | null",
       std::nullopt},
      {"set_display_backend",
       set_display_backend_command,
       {{"_backend", "LinuxDisplayBackend"}},
       "null",
       std::nullopt},
      {"parse_markdown_command",
       desktop::parse_markdown_command,
       {{"markdown", "string"}},
       "string",
       std::nullopt},
      {"check_app_exists",
       desktop::check_app_exists_command,
       {{"app_name", "string"}},
       "boolean",
       std::nullopt},
      {"wsl_path",
       desktop::wsl_path_command,
       {{"path", "string"}, {"mode", "WslPathMode | null"}},
       "string",
       "string"},
      {"resolve_app_path",
       desktop::resolve_app_path_command,
       {{"app_name", "string"}},
       "string | null",
       std::nullopt},
      {"open_path",
       desktop::open_path_command,
       {{"path", "string"}, {"app_name", "string | null"}},
       "null",
       "string"},
      {"capture_screen", desktop::capture_screen_command, {{"mode", "string"}}, "string", "string"},
      {"set_dock_icon", desktop::set_dock_icon_command, {{"icon", "string"}}, "null", std::nullopt},
      {"get_dock_icon", desktop::get_dock_icon_command, {}, "string", std::nullopt},
      {"get_server_config",
       get_server_config_command,
       {},
       "ServerConfig",
       "string",
       "Injects the sidecar connection data into the web interface via `window.__VELMORA__`."},
  };
  return table;
}

// Linear search for an exact, case-sensitive match; null means the name has no row in the table.
const Command* find_command(std::string_view name) {
  for (const auto& command : commands()) {
    // The length test settles most misses without comparing bytes.
    if (command.name.size() == name.size() && command.name == name) return &command;
  }
  return nullptr;
}

// Settles the call with exactly one of resolve or reject, so it must run once per request.
void answer(fw::Responder& responder, const CommandResult& result) {
  if (result) {
    responder.resolve(*result);
  } else {
    responder.reject(result.error().message);
  }
}

// A task body on the run time, with the request kept here while it runs.
asio::awaitable<void> run_task(TaskBody body, fw::InvokeRequest request) {
  // The request is a by-value parameter and so lives in the coroutine frame. The body holds only a
  // reference to it, and its responder is still needed after the await.
  CommandResult result = co_await body(request);
  answer(request.responder, result);
}

}  // namespace

bool invoke_handler(fw::InvokeRequest& request) {
  const Command* command = find_command(request.command);
  if (command == nullptr) return false;
  if (const auto* body = std::get_if<InlineBody>(&command->body)) {
    answer(request.responder, (*body)(request));
    return true;
  }
  // Fetched before the move below, since `request` must not be relied on once its contents have
  // gone to the task.
  auto& runtime = request.app->runtime();
  runtime.spawn(run_task(std::get<TaskBody>(command->body), std::move(request)));
  // Reports that the command was recognised, not that it succeeded; the body may still be running.
  return true;
}

std::vector<CommandSpec> command_specs(TypeCollection& types) {
  // The named types that the table's signatures mention, such as `InitStep` in
  // `Channel<InitStep>`, are registered by hand. A row that brings in a new named type needs its
  // own line here.
  types.add(credentials::describe_claude_import_result());
  types.add(describe_init_step());
  types.add(describe_server_ready_data());
  types.add(server::describe_wsl_config());
  types.add(describe_display_backend());
  types.add(describe_wsl_path_mode());
  types.add(init::describe_server_config());
  std::vector<CommandSpec> specs;
  for (const auto& command : commands()) {
    // The fields are given by position and must follow the order of `CommandSpec`; the last one,
    // `deprecated`, is left empty for each command.
    specs.push_back({std::holds_alternative<TaskBody>(command.body), command.name,
                     command.arguments, command.result, command.error, command.doc, std::nullopt});
  }
  return specs;
}

}  // namespace velmora
