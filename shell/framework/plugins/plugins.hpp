// The desktop's plugins and the core facilities, each made by its factory. The application
// registers them in its own order; the window-state plugin is also reached directly.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "framework/plugin.hpp"

namespace velmora::fw::plugins {

// A plugin that is a table of commands.
class CommandPlugin : public Plugin {
 public:
  using Command = std::function<void(PluginCall&)>;
  explicit CommandPlugin(std::string name) : name_(std::move(name)) {}

  std::string_view name() const override { return name_; }
  bool handle(PluginCall& call) override {
    auto found = commands_.find(call.command);
    if (found == commands_.end()) return false;
    found->second(call);
    return true;
  }
  void add(std::string command, Command body) { commands_[std::move(command)] = std::move(body); }

 private:
  std::string name_;
  std::map<std::string, Command, std::less<>> commands_;
};

// The argument `key` of the call's JSON payload; null when absent (or a bytes payload).
const nlohmann::json& argument(const PluginCall& call, std::string_view key);
// Typed readers that answer the page's rejection text on failure.
Result<std::string> text_argument(const PluginCall& call, std::string_view key);
Result<std::uint64_t> number_argument(const PluginCall& call, std::string_view key);
void resolve_json(PluginCall& call, const nlohmann::json& value);
void resolve_null(PluginCall& call);
void reject(PluginCall& call, const std::string& message);

// Core facilities.
std::unique_ptr<Plugin> make_app_plugin();
std::unique_ptr<Plugin> make_event_plugin();
std::unique_ptr<Plugin> make_window_plugin();
std::unique_ptr<Plugin> make_webview_plugin();

// Plugins.
std::unique_ptr<Plugin> make_deep_link_plugin(std::vector<std::string> schemes);
std::unique_ptr<Plugin> make_os_plugin();
std::unique_ptr<Plugin> make_store_plugin();
std::unique_ptr<Plugin> make_dialog_plugin();
std::unique_ptr<Plugin> make_shell_plugin();
std::unique_ptr<Plugin> make_process_plugin();
std::unique_ptr<Plugin> make_opener_plugin();
std::unique_ptr<Plugin> make_clipboard_plugin();
std::unique_ptr<Plugin> make_http_plugin();
std::unique_ptr<Plugin> make_notification_plugin();
std::unique_ptr<Plugin> make_decorations_plugin();

}  // namespace velmora::fw::plugins

namespace velmora::fw::plugins {
// Gives a later start's arguments to the deep-link plugin (which keeps the links among them).
void hand_links_to_deep_link(Desktop& desktop, const std::vector<std::string>& args);
}  // namespace velmora::fw::plugins
