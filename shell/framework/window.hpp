// A native window around one web view. The neutral part keeps the label, the options and the
// event handlers; the backend (gtk.window.cpp with wkg.webview.cpp) owns the native handles.
// Every method must be called on the main thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "result.hpp"

namespace velmora::fw {

class Desktop;

struct WindowOptions {
  std::string label;
  std::string url_path = "/";  // on the application's own origin
  std::optional<std::string> title;
  bool maximized = false;
  bool visible = true;
  bool resizable = true;
  bool centered = false;
  std::optional<std::pair<int, int>> inner_size;  // logical pixels
  // Scripts run in the main frame of every page before the page's own scripts.
  std::vector<std::string> init_scripts;
  // Files dropped on the page go to the page; the framework does not take them.
  bool framework_drag_drop = true;
  bool zoom_hotkeys = true;
  // The page draws its own title bar; the native one is hidden but the edges still resize.
  bool overlay_titlebar = false;
  std::string browser_args;
  std::filesystem::path data_directory;
};

struct WindowGeometry {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool maximized = false;
  bool fullscreen = false;
  bool visible = true;
};

// PageChanged: the web view committed a new document; what the old page registered is gone.
enum class WindowEvent { Moved, Resized, Focused, CloseRequested, Destroyed, PageChanged };

class Window : public std::enable_shared_from_this<Window> {
 public:
  using EventHandler = std::function<void(Window&, WindowEvent)>;

  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& label() const { return label_; }
  // Handlers live as long as the window; each event reaches them in registration order.
  void on_event(EventHandler handler) { handlers_.push_back(std::move(handler)); }

  Result<void> set_focus();
  Result<void> unminimize();
  Result<void> minimize();
  Result<void> maximize();
  Result<void> unmaximize();
  Result<void> toggle_maximize();
  Result<void> show();
  Result<void> hide();
  // The same request as the close button: handlers see CloseRequested, then the window goes.
  Result<void> close();
  Result<void> start_dragging();
  Result<void> set_geometry(const WindowGeometry& geometry);

  bool is_maximized() const;
  bool is_minimized() const;
  bool is_fullscreen() const;
  bool is_visible() const;
  bool is_focused() const;
  bool is_resizable() const;
  bool is_decorated() const;
  double scale_factor() const;
  std::string title() const;
  // The last placement while not maximized or full screen, with the current flags.
  WindowGeometry geometry() const;
  bool destroyed() const { return destroyed_; }

  // Runs `script` in the page's main frame; dropped once the window is gone.
  void evaluate_script(const std::string& script);
  // The URI the web view shows now.
  std::string current_uri() const;
  void open_devtools();

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  friend class Desktop;
  Window(std::string label, std::unique_ptr<Impl> impl);
  void dispatch(WindowEvent event);

  std::string label_;
  std::unique_ptr<Impl> impl_;
  std::vector<EventHandler> handlers_;
  bool destroyed_ = false;

  friend struct WindowBackend;
};

}  // namespace velmora::fw
