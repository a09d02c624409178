/*
 * Keeps the desktop's windows and plugins and carries page messages to the code that answers them.
 * A message is checked for origin and shape, turned into a request, and dispatched to a plugin
 * after a permission check or to the application's command handler. Answers and channel messages
 * travel back through tasks posted to the main thread. Those callbacks hold the desktop weakly, so
 * a late one finds it gone instead of keeping it alive.
 */
#include "desktop.hpp"

#include <sodium.h>

#include "logging/logger.hpp"
#include "main_thread.hpp"

namespace velmora::fw {

namespace {

constexpr std::string_view kBridgeTarget = "velmora_framework::bridge";
constexpr std::string_view kPluginPrefix = "plugin:";
constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

// json_text is inserted as it stands, so it must already be serialized JSON: "1" gives
// {"ok":true,"value":1}.
std::string envelope(bool ok, const std::string& json_text) {
  return ok ? R"({"ok":true,"value":)" + json_text + "}"
            : R"({"ok":false,"error":)" + json_text + "}";
}

Result<Bytes> decode_base64(const std::string& text) {
  // One byte more than needed: libsodium takes no null buffer, which an empty vector has.
  Bytes out(text.size() + 1);
  std::size_t length = 0;
  // No characters to ignore and no end pointer are given, so whitespace or trailing text fails the
  // decoding. "AQI=" gets a 5-byte buffer and is cut to the 2 bytes decoded.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return fail("the bytes payload is not Base64");
  }
  out.resize(length);
  return out;
}

std::optional<std::uint64_t> channel_id(const nlohmann::json& argument) {
  if (!argument.is_string()) return std::nullopt;
  const auto& text = argument.get_ref<const std::string&>();
  if (text.rfind(kChannelPrefix, 0) != 0) return std::nullopt;
  try {
    std::size_t used = 0;
    auto id = std::stoull(text.substr(kChannelPrefix.size()), &used);
    // stoull stops quietly at the first character it cannot use, so "12x" would pass as 12 without
    // this comparison. Missing digits and overflow throw and also end as no id.
    if (used != text.size() - kChannelPrefix.size()) return std::nullopt;
    return id;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::shared_ptr<Desktop> desktop_of(App& app) {
  return app.state().get<Desktop>();
}

// Among plugins with the same name, the one added first is found. The pointer stays owned by the
// desktop.
Plugin* Desktop::plugin(std::string_view name) const {
  for (const auto& plugin : plugins_) {
    if (plugin->name() == name) return plugin.get();
  }
  return nullptr;
}

void Desktop::add_plugin(std::unique_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
}

std::shared_ptr<Window> Desktop::window(std::string_view label) const {
  auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : found->second;
}

std::vector<std::shared_ptr<Window>> Desktop::windows() const {
  std::vector<std::shared_ptr<Window>> all;
  for (const auto& [label, window] : windows_) all.push_back(window);
  return all;
}

// Drops the desktop's own reference; a window still held elsewhere lives on but can no longer be
// found by label.
void Desktop::window_gone(const std::string& label) {
  windows_.erase(label);
}

// Plugins are set up in the order they were added, and before the hook, so the hook can rely on
// them.
void Desktop::run_setup() {
  for (auto& plugin : plugins_) plugin->setup(*this);
  if (setup_hook_) setup_hook_(*this);
}

void Desktop::run_exit() {
  if (exited_) return;
  // Set before the hooks run, so a hook that leads back here does not start the exit work twice.
  exited_ = true;
  for (auto& hook : exit_hooks_) hook(*this);
  for (auto& plugin : plugins_) plugin->exit(*this);
}

// A bare prefix test would accept a longer host that merely begins with our origin. The origin
// must therefore end the URI or be followed by '/', '?' or '#'.
bool Desktop::is_own_page(std::string_view uri) const {
  auto own = [uri](std::string_view origin) {
    return uri.size() >= origin.size() && uri.substr(0, origin.size()) == origin &&
           (uri.size() == origin.size() || uri[origin.size()] == '/' || uri[origin.size()] == '?' ||
            uri[origin.size()] == '#');
  };
  if (own(kAppOrigin)) return true;
  return context_->dev_origin && own(*context_->dev_origin);
}

void Desktop::run_callback(const std::string& window_label, std::uint64_t callback_id,
                           std::string message_json) {
  std::weak_ptr<Desktop> weak = weak_from_this();
  // The window is looked up by label when the task runs, since it may close in between; the
  // message is then dropped. The message becomes part of the script text, so it must be valid
  // JSON.
  post_to_main([weak, window_label, callback_id, message = std::move(message_json)] {
    auto desktop = weak.lock();
    if (!desktop) return;
    auto window = desktop->window(window_label);
    if (!window) return;
    window->evaluate_script(
        "window.__VELMORA_INTERNALS__&&window.__VELMORA_INTERNALS__.runCallback(" +
        std::to_string(callback_id) + "," + message + ")");
  });
}

void Desktop::handle_message(const std::string& window_label, std::string_view uri,
                             std::string_view message, std::function<void(std::string)> reply) {
  auto settle = [reply = std::move(reply)](bool ok, const std::string& json_text) {
    // The web view's reply object may only be used on the main thread.
    post_to_main([reply, text = envelope(ok, json_text)] { reply(text); });
  };
  Responder responder(settle);
  // The origin is checked before the message is parsed, so a foreign page's content is never
  // interpreted.
  if (!is_own_page(uri)) {
    logging::warn(kBridgeTarget, "refused a call from a page that is not ours",
                  {logging::Field::text("uri", uri)});
    return responder.reject("Calls are accepted only from the application's own pages");
  }
  // With exceptions turned off, malformed text yields a discarded value, which fails the is_object
  // test below.
  nlohmann::json parsed = nlohmann::json::parse(message, nullptr, false);
  if (!parsed.is_object() || !parsed.contains("cmd") || !parsed["cmd"].is_string()) {
    return responder.reject("The call is not a bridge message");
  }
  Payload payload = nlohmann::json::object();
  // A string in "bytes" takes precedence over "payload"; with neither, the command receives an
  // empty object.
  if (auto bytes = parsed.find("bytes"); bytes != parsed.end() && bytes->is_string()) {
    auto decoded = decode_base64(bytes->get<std::string>());
    if (!decoded) return responder.reject(decoded.error().message);
    payload = std::move(*decoded);
  } else if (auto json = parsed.find("payload"); json != parsed.end()) {
    payload = std::move(*json);
  }

  std::weak_ptr<Desktop> weak = weak_from_this();
  InvokeRequest request{
      parsed["cmd"].get<std::string>(),
      std::move(payload),
      window_label,
      app_,
      std::move(responder),
      [weak, label = window_label](const nlohmann::json& argument) -> std::optional<ChannelSender> {
        auto id = channel_id(argument);
        if (!id) return std::nullopt;
        // True means that the message was queued, not that the page received it. False tells the
        // sender that the desktop is gone.
        return ChannelSender([weak, label, id = *id](std::string text) {
          auto desktop = weak.lock();
          if (!desktop) return false;
          desktop->run_callback(label, id, std::move(text));
          return true;
        });
      }};
  dispatch(request);
}

// The window's label also serves as the webview label in the permission check. A plugin command
// never falls back to the command handler, even when its plugin is missing or declines it.
void Desktop::dispatch(InvokeRequest& request) {
  const std::string& cmd = request.command;
  if (cmd.rfind(kPluginPrefix, 0) == 0) {
    // The check runs before any plugin code.
    auto allowed = context_->permissions.check(cmd, request.window_label, request.window_label);
    if (!allowed) return request.responder.reject(allowed.error().message);
    auto bar = cmd.find('|');
    if (bar != std::string::npos) {
      // In "plugin:store|get" the bar is at 12 and the prefix is 7 long, so the name is the 5
      // characters "store" and the rest is "get".
      std::string name = cmd.substr(kPluginPrefix.size(), bar - kPluginPrefix.size());
      if (Plugin* target = plugin(name)) {
        PluginCall call{std::string_view(cmd).substr(bar + 1), request, *this,
                        context_->permissions.global_scope(name)};
        if (target->handle(call)) return;
      }
    }
  } else if (command_handler_ && command_handler_(request)) {
    return;
  }
  request.responder.reject("Command " + cmd + " not found");
}

}  // namespace velmora::fw
