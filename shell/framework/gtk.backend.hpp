// The GTK and WebKitGTK halves of Window and Desktop, shared by the gtk.* and wkg.* files.
// Ownership: the GtkWindow owns its child widgets (the web view among them); Impl holds one
// extra reference to the web view so that scripts can be dropped safely while it goes away.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "desktop.hpp"
#include "window.hpp"

namespace velmora::fw {

struct Window::Impl {
  Desktop* desktop = nullptr;
  std::weak_ptr<Window> self;
  GtkWidget* window = nullptr;  // null once destroyed
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  // The placement while neither maximised nor full screen: the one asked for until the window
  // has been configured in its normal state.
  WindowGeometry normal;
  WindowGeometry configured;  // the last configure event's, to tell moves from resizes
  bool maximized = false;
  bool fullscreen = false;
  bool minimized = false;
  bool focused = false;
  bool have_position = false;
  bool overlay_titlebar = false;
  bool resizable = true;

  ~Impl();
};

struct Desktop::Backend {
  GtkApplication* application = nullptr;
  WebKitWebContext* web_context = nullptr;
  bool holding = false;
  bool setup_done = false;
  // The single-instance lock when no session bus can be had.
  int lock_fd = -1;
  guint lock_source = 0;
  std::string lock_path;
  // Hand-offs still arriving, by their sources' ids: what each later start has sent so far.
  struct HandOff {
    int fd;
    std::string packed;
  };
  std::map<guint, HandOff> hand_offs;
  std::vector<std::string> argv;  // for a restart

  ~Backend();
};

// Friend access for the C callbacks of the backend files.
struct WindowBackend {
  static std::shared_ptr<Window> make(std::string label, std::unique_ptr<Window::Impl> impl) {
    return std::shared_ptr<Window>(new Window(std::move(label), std::move(impl)));
  }
  static void dispatch(Window& window, WindowEvent event) { window.dispatch(event); }
  static void mark_destroyed(Window& window) { window.destroyed_ = true; }
  static void forget(Desktop& desktop, const std::string& label) { desktop.window_gone(label); }
  static Desktop::Backend& backend(Desktop& desktop) { return *desktop.backend_; }
  static const RunOptions& options(Desktop& desktop) { return desktop.run_options_; }
};

// wkg.scheme.cpp: serves the embedded assets on `context` under our scheme.
void register_app_scheme(WebKitWebContext* context, Desktop& desktop);
// wkg.webview.cpp: the web view of one window with the bridge, scripts and navigation policy.
WebKitWebView* create_web_view(Desktop& desktop, Window::Impl& impl, const WindowOptions& options);
// wkg.page_ui.cpp: the page's dialogs and context menus as the desktop shows them.
void connect_page_ui(Window::Impl& impl, WebKitWebView* view);
// wkg.file_chooser.cpp: the page's file chooser, filtered by the whole accept list of the input
// that opened it.
void connect_file_chooser(WebKitUserContentManager* content, WebKitWebView* view);
// The script world of file_input.js, apart from the page's own.
inline constexpr const char* kFileInputWorld = "velmora-file-input";
// An accept attribute as HTML reads it: lower-case MIME types ("image/*") and extensions
// (".md"); other tokens are ignored.
struct AcceptList {
  std::vector<std::string> mime_types;
  std::vector<std::string> extensions;
};
AcceptList parse_accept_list(std::string_view accept);
// A floating filter that takes every kind of `list`, extensions in any case; null when the list
// is empty and every file may be chosen.
GtkFileFilter* file_filter(const AcceptList& list);
// wkg.bridge.cpp: connects the page's calls of `impl`'s content manager to the desktop.
void connect_bridge(Desktop& desktop, Window::Impl& impl);
// The shared web context, made with the first window's data folder.
WebKitWebContext* web_context(Desktop& desktop, const std::filesystem::path& data_directory);

}  // namespace velmora::fw
