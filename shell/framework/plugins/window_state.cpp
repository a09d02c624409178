/*
 * Keeps the placement of the desktop's windows in one JSON file, keyed by window label, and
 * applies it when a window is created or the page asks. Saving and restoring both start by reading
 * that file, and a bit mask chooses which properties take part; it comes from the call, or from
 * the plugin's own flags when the call gives none. A window's close request triggers a save as
 * well. Labels on the deny list are left out of saving and of the restore at creation.
 */
#include "window_state.hpp"

#include <fstream>
#include <nlohmann/json.hpp>

#include "framework/desktop.hpp"
#include "framework/store.hpp"
#include "logging/logger.hpp"
#include "plugins.hpp"

namespace velmora::fw::plugins {

namespace {

constexpr std::string_view kWindowStateTarget = "velmora_framework::window_state";

// A missing, unreadable or malformed file, or one whose top level is not an object, gives an empty
// object, so callers can look up labels without further checks. Parsing runs with exceptions off
// for this reason.
nlohmann::ordered_json read_saved(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return nlohmann::ordered_json::object();
  std::ifstream in(path);
  auto parsed = nlohmann::ordered_json::parse(in, nullptr, false);
  return parsed.is_object() ? parsed : nlohmann::ordered_json::object();
}

// A negative, fractional or missing value gives the fallback. Zero is accepted as given and
// selects no property.
std::uint32_t flags_argument(const PluginCall& call, std::uint32_t fallback) {
  const auto& flags = argument(call, "flags");
  return flags.is_number_unsigned() ? flags.get<std::uint32_t>() : fallback;
}

}  // namespace

Result<std::filesystem::path> WindowStatePlugin::file(Desktop& desktop) const {
  auto dir = desktop.app()->paths().app_config_dir();
  if (!dir) return dir.error();
  return *dir / kWindowStateFile;
}

// A rejected command still returns true, because it was recognized; false is kept for unknown
// names.
bool WindowStatePlugin::handle(PluginCall& call) {
  if (call.command == "filename") {
    resolve_json(call, std::string(kWindowStateFile));
  } else if (call.command == "save_window_state") {
    auto saved = save(call.desktop, flags_argument(call, flags_));
    if (!saved) return reject(call, saved.error().message), true;
    resolve_null(call);
  } else if (call.command == "restore_state") {
    auto label = text_argument(call, "label");
    if (!label) return reject(call, label.error().message), true;
    auto window = call.desktop.window(*label);
    if (!window) return reject(call, "window not found: " + *label), true;
    auto restored = restore(call.desktop, *window, flags_argument(call, flags_));
    if (!restored) return reject(call, restored.error().message), true;
    resolve_null(call);
  } else {
    return false;
  }
  return true;
}

// A window on the deny list gets neither the restore nor the close handler. A failed restore is
// just logged, and the window keeps the placement it was created with.
void WindowStatePlugin::window_created(Desktop& desktop, Window& window) {
  if (denylist_.contains(window.label())) return;
  auto restored = restore(desktop, window, flags_);
  if (!restored) {
    logging::warn(kWindowStateTarget, "window placement not restored",
                  {logging::Field::text("error", restored.error().message)});
  }
  // A save still pending when the window closes would find it gone: the placement of the
  // moment of closing is saved while the window still exists.
  std::weak_ptr<Desktop> weak = desktop.weak_from_this();
  // The weak pointer keeps the handler from prolonging the desktop's life, and a close after the
  // desktop is gone saves nothing. The plugin itself is captured as a plain this and must outlive
  // the window's events. The save covers the other open windows too, and its result is dropped
  // because closing goes on either way.
  window.on_event([this, weak](Window&, WindowEvent event) {
    if (event != WindowEvent::CloseRequested) return;
    if (auto running = weak.lock()) (void)save(*running, flags_);
  });
}

Result<void> WindowStatePlugin::save(Desktop& desktop, std::uint32_t flags) {
  auto path = file(desktop);
  if (!path) return path.error();
  // Starting from the file's contents keeps the entries of windows that are not open now.
  auto saved = read_saved(*path);
  for (const auto& window : desktop.windows()) {
    if (denylist_.contains(window->label()) || window->destroyed()) continue;
    WindowGeometry geometry = window->geometry();
    // The old entry is updated, not replaced, so properties outside the flags survive: with
    // kStateSize alone, a saved x of 10 stays while width and height are overwritten.
    nlohmann::ordered_json entry =
        saved.contains(window->label()) && saved[window->label()].is_object()
            ? saved[window->label()]
            : nlohmann::ordered_json::object();
    if (flags & kStateSize) {
      entry["width"] = geometry.width;
      entry["height"] = geometry.height;
    }
    if (flags & kStatePosition) {
      entry["x"] = geometry.x;
      entry["y"] = geometry.y;
    }
    if (flags & kStateMaximized) entry["maximized"] = geometry.maximized;
    if (flags & kStateFullscreen) entry["fullscreen"] = geometry.fullscreen;
    if (flags & kStateVisible) entry["visible"] = geometry.visible;
    if (flags & kStateDecorations) entry["decorated"] = window->is_decorated();
    saved[window->label()] = entry;
  }
  // The error_code form keeps a failure to create the folder from throwing; the write that follows
  // decides the result.
  std::error_code ec;
  std::filesystem::create_directories(path->parent_path(), ec);
  return write_file_atomically(*path, saved.dump(2));
}

// A window without a saved entry is left as it is, and that counts as success.
Result<void> WindowStatePlugin::restore(Desktop& desktop, Window& window, std::uint32_t flags) {
  auto path = file(desktop);
  if (!path) return path.error();
  auto saved = read_saved(*path);
  auto found = saved.find(window.label());
  if (found == saved.end() || !found->is_object()) return {};
  const auto& entry = *found;
  // The current geometry is the starting point, so size and position values that are not selected,
  // or not saved, stay as they are.
  WindowGeometry geometry = window.geometry();
  // Values of the wrong type are treated as missing: a width saved as "800" or 800.5 gives the
  // fallback.
  auto number = [&entry](const char* key, int fallback) {
    return entry.contains(key) && entry[key].is_number_integer() ? entry[key].get<int>() : fallback;
  };
  auto flag = [&entry](const char* key, bool fallback) {
    return entry.contains(key) && entry[key].is_boolean() ? entry[key].get<bool>() : fallback;
  };
  if (flags & kStateSize) {
    geometry.width = number("width", geometry.width);
    geometry.height = number("height", geometry.height);
  }
  if (flags & kStatePosition) {
    geometry.x = number("x", geometry.x);
    geometry.y = number("y", geometry.y);
  }
  geometry.maximized =
      (flags & kStateMaximized) ? flag("maximized", geometry.maximized) : window.is_maximized();
  // Unlike the maximized state, which falls back to the window's current one, fullscreen becomes
  // false when it is not selected or not saved.
  geometry.fullscreen = (flags & kStateFullscreen) && flag("fullscreen", false);
  return window.set_geometry(geometry);
}

}  // namespace velmora::fw::plugins
