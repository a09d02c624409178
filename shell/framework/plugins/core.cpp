// The core facilities the pages reach: application information, events, windows and the web
// view.
#include <mutex>

#include "framework/desktop.hpp"
#include "framework/main_thread.hpp"
#include "plugins.hpp"

namespace velmora::fw::plugins {

// The version of this web-view framework, answered to the page's about section.
inline constexpr std::string_view kFrameworkVersion = "1.0.0";

// Every command here answers before its lambda returns. Text values go through resolve_json, so
// they reach the page quoted and escaped as JSON strings.
std::unique_ptr<Plugin> make_app_plugin() {
  auto plugin = std::make_unique<CommandPlugin>("app");
  plugin->add("name", [](PluginCall& call) {
    resolve_json(call, call.desktop.context().identity.product_name);
  });
  plugin->add("version", [](PluginCall& call) {
    resolve_json(call, call.desktop.context().package.version.text());
  });
  plugin->add("identifier", [](PluginCall& call) {
    resolve_json(call, call.desktop.context().identity.identifier);
  });
  plugin->add("framework_version",
              [](PluginCall& call) { resolve_json(call, std::string(kFrameworkVersion)); });
  plugin->add("bundle_type", [](PluginCall& call) { resolve_null(call); });
  plugin->add("supports_multiple_windows", [](PluginCall& call) { resolve_json(call, true); });
  // Both listener commands answer null and change nothing, so a page that calls them still gets
  // its call settled.
  plugin->add("register_listener", [](PluginCall& call) { resolve_null(call); });
  plugin->add("remove_listener", [](PluginCall& call) { resolve_null(call); });
  return plugin;
}

namespace {

// Page listeners: each belongs to the window whose page registered it and goes with it.
class EventPlugin : public Plugin {
 public:
  std::string_view name() const override { return "event"; }

  // The handler holds the App weakly, so a window does not keep it alive, but it holds this plugin
  // as a plain pointer: the plugin must outlive any window that can still raise events.
  void window_created(Desktop& desktop, Window& window) override {
    std::weak_ptr<App> weak_app = desktop.app();
    // A new document has callbacks of its own: the old page's listeners must not reach it.
    window.on_event([this, weak_app](Window& gone, WindowEvent event) {
      if (event != WindowEvent::Destroyed && event != WindowEvent::PageChanged) return;
      if (auto app = weak_app.lock()) drop_window(app.get(), gone.label());
    });
  }

  // The comma operator makes each branch return true even when the call was rejected, because a
  // rejection is an answer too. False is kept for unknown commands, which nobody here has
  // answered.
  bool handle(PluginCall& call) override {
    if (call.command == "listen") return listen(call), true;
    if (call.command == "unlisten") return unlisten(call), true;
    if (call.command == "emit") return emit(call, std::nullopt), true;
    if (call.command == "emit_to") return emit(call, std::string()), true;
    return false;
  }

 private:
  // Registers a hub listener that forwards events to a callback number in the calling page. The
  // closure owns copies of the label, name and number, since the call and its request are gone by
  // the time an event arrives, and it holds the desktop weakly so that a late event does nothing
  // once the desktop has ended.
  void listen(PluginCall& call) {
    auto event = text_argument(call, "event");
    if (!event) return reject(call, event.error().message);
    auto handler = number_argument(call, "handler");
    if (!handler) return reject(call, handler.error().message);
    auto& hub = call.request.app->events();
    // The id is known only after hub.listen returns, yet the closure passed to it must report that
    // id. Both share this slot, which is filled in right after registration.
    auto id_slot = std::make_shared<EventId>(0);
    std::weak_ptr<Desktop> weak = call.desktop.weak_from_this();
    std::string label = call.request.window_label;
    std::string name = *event;
    EventId id = hub.listen(
        *event, EventTarget::of_window(label),
        [weak, label, name, id_slot, callback = *handler](const std::string& payload) {
          auto desktop = weak.lock();
          if (!desktop) return;
          // The payload is already JSON text and is spliced in as it stands, while the name is
          // dumped to gain quotes and escapes. Event "saved" with id 7 and payload {"n":1} gives
          // {"event":"saved","id":7,"payload":{"n":1}}; an empty payload becomes null.
          std::string message = "{\"event\":" + nlohmann::json(name).dump() +
                                ",\"id\":" + std::to_string(*id_slot) +
                                ",\"payload\":" + (payload.empty() ? "null" : payload) + "}";
          desktop->run_callback(label, callback, std::move(message));
        });
    *id_slot = id;
    {
      std::lock_guard lock(mutex_);
      // Recording the id under the label is what lets unlisten check ownership and drop_window
      // find the listener later.
      by_window_[label].insert(id);
    }
    resolve_json(call, id);
  }

  // An id that this window does not hold is answered with null, the same as a successful removal,
  // so removing a listener twice is harmless to the page.
  void unlisten(PluginCall& call) {
    auto id = number_argument(call, "eventId");
    if (!id) return reject(call, id.error().message);
    {
      std::lock_guard lock(mutex_);
      auto& mine = by_window_[call.request.window_label];
      // A page removes only its own listeners.
      if (mine.erase(*id) == 0) return resolve_null(call);
    }
    // The lock has been released here. The hub is called outside the mutex, as in listen and
    // drop_window, so no thread holds mutex_ while it is busy in the hub.
    call.request.app->events().unlisten(*id);
    resolve_null(call);
  }

  // `to_window` serves only as a switch: when it holds a value, the window's name is read from the
  // "target" argument, and when it is nullopt the event goes out through hub.emit.
  void emit(PluginCall& call, const std::optional<std::string>& to_window) {
    auto event = text_argument(call, "event");
    if (!event) return reject(call, event.error().message);
    // A missing payload is dumped as the text null, so listeners still receive valid JSON.
    std::string payload =
        argument(call, "payload").dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    auto& hub = call.request.app->events();
    if (to_window) {
      auto target = text_argument(call, "target");
      if (!target) return reject(call, target.error().message);
      hub.emit_to(*target, *event, payload);
    } else {
      hub.emit(*event, payload);
    }
    resolve_null(call);
  }

  // Moves the ids out and erases the entry under the lock, then unregisters them from the hub. A
  // second event for the same window, such as Destroyed after PageChanged, finds no entry and
  // returns unless the new page has registered listeners since.
  void drop_window(App* app, const std::string& label) {
    std::set<EventId> ids;
    {
      std::lock_guard lock(mutex_);
      auto found = by_window_.find(label);
      if (found == by_window_.end()) return;
      ids = std::move(found->second);
      by_window_.erase(found);
    }
    if (app == nullptr) return;
    for (EventId id : ids) app->events().unlisten(id);
  }

  // Guards by_window_, which holds only ids by window label; the callbacks themselves live in the
  // hub.
  std::mutex mutex_;
  std::map<std::string, std::set<EventId>> by_window_;
};

}  // namespace

std::unique_ptr<Plugin> make_event_plugin() {
  return std::make_unique<EventPlugin>();
}

namespace {

// The window a window command names: its `label` argument, else the calling window.
std::shared_ptr<Window> target_window(PluginCall& call) {
  const auto& label = argument(call, "label");
  std::string name = label.is_string() ? label.get<std::string>() : call.request.window_label;
  auto window = call.desktop.window(name);
  // A null result means the call has already been rejected, so callers must return without
  // answering it again.
  if (!window) reject(call, "window not found: " + name);
  return window;
}

// Wraps a Window method that can fail as a command: the error's message becomes the rejection, and
// success is answered with null.
void add_action(CommandPlugin& plugin, std::string command, Result<void> (Window::*action)()) {
  plugin.add(std::move(command), [action](PluginCall& call) {
    auto window = target_window(call);
    if (!window) return;
    auto done = ((*window).*action)();
    if (!done) return reject(call, done.error().message);
    resolve_null(call);
  });
}

// The same wrapping for a yes-or-no getter, whose result is the answer itself.
void add_query(CommandPlugin& plugin, std::string command, bool (Window::*query)() const) {
  plugin.add(std::move(command), [query](PluginCall& call) {
    if (auto window = target_window(call)) resolve_json(call, ((*window).*query)());
  });
}

}  // namespace

std::unique_ptr<Plugin> make_window_plugin() {
  auto plugin = std::make_unique<CommandPlugin>("window");
  add_action(*plugin, "close", &Window::close);
  add_action(*plugin, "minimize", &Window::minimize);
  add_action(*plugin, "maximize", &Window::maximize);
  add_action(*plugin, "unmaximize", &Window::unmaximize);
  add_action(*plugin, "toggle_maximize", &Window::toggle_maximize);
  // Two command names lead to the same method, so a change to toggle_maximize affects both.
  add_action(*plugin, "internal_toggle_maximize", &Window::toggle_maximize);
  add_action(*plugin, "set_focus", &Window::set_focus);
  add_action(*plugin, "show", &Window::show);
  add_action(*plugin, "hide", &Window::hide);
  add_action(*plugin, "start_dragging", &Window::start_dragging);
  add_query(*plugin, "is_maximized", &Window::is_maximized);
  add_query(*plugin, "is_minimized", &Window::is_minimized);
  add_query(*plugin, "is_fullscreen", &Window::is_fullscreen);
  add_query(*plugin, "is_visible", &Window::is_visible);
  add_query(*plugin, "is_focused", &Window::is_focused);
  add_query(*plugin, "is_resizable", &Window::is_resizable);
  add_query(*plugin, "is_decorated", &Window::is_decorated);
  plugin->add("title", [](PluginCall& call) {
    if (auto window = target_window(call)) resolve_json(call, window->title());
  });
  plugin->add("scale_factor", [](PluginCall& call) {
    if (auto window = target_window(call)) resolve_json(call, window->scale_factor());
  });
  plugin->add("inner_size", [](PluginCall& call) {
    if (auto window = target_window(call)) {
      auto geometry = window->geometry();
      // A braced list of pairs that each start with a string becomes a JSON object, here
      // {"width":800,"height":600} for an 800 by 600 window.
      resolve_json(call, {{"width", geometry.width}, {"height", geometry.height}});
    }
  });
  plugin->add("outer_position", [](PluginCall& call) {
    if (auto window = target_window(call)) {
      auto geometry = window->geometry();
      resolve_json(call, {{"x", geometry.x}, {"y", geometry.y}});
    }
  });
  plugin->add("get_all_windows", [](PluginCall& call) {
    nlohmann::json labels = nlohmann::json::array();
    for (const auto& window : call.desktop.windows()) labels.push_back(window->label());
    resolve_json(call, labels);
  });
  return plugin;
}

std::unique_ptr<Plugin> make_webview_plugin() {
  auto plugin = std::make_unique<CommandPlugin>("webview");
  plugin->add("internal_toggle_devtools", [](PluginCall& call) {
    // Developer tools exist only in builds that ask for them.
    if (!call.desktop.context().devtools) return reject(call, "Developer tools are disabled");
    // Works on the calling window only and ignores any label argument. If that window is already
    // gone the call still resolves with null.
    if (auto window = call.desktop.window(call.request.window_label)) window->open_devtools();
    resolve_null(call);
  });
  plugin->add("get_all_webviews", [](PluginCall& call) {
    nlohmann::json labels = nlohmann::json::array();
    // Answers with window labels, the same list as get_all_windows.
    for (const auto& window : call.desktop.windows()) labels.push_back(window->label());
    resolve_json(call, labels);
  });
  return plugin;
}

}  // namespace velmora::fw::plugins
