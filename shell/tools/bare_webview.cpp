// The benchmark's floor: the least a GTK and WebKitGTK program does to show the interface.
// One window, one web view, the built files of dist/ served as they lie under our scheme; set
// up as the shell's (800 by 600, maximised, accelerated compositing off where no GPU renders),
// so that the floor is not flattered by a different way of painting.
//   bare_webview <dist folder> [--automation] [--connection <json>]
// --connection: the sidecar's connection record, set as window.__VELMORA__ before the page's
// scripts run, as a page outside the shell finds it; without it the page has no sidecar.
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#include <webkit2/webkit2.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "framework/gpu.hpp"

namespace {

std::filesystem::path g_dist;

void serve(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  std::filesystem::path file = g_dist / path.substr(path.empty() ? 0 : 1);
  if (path == "/" || !std::filesystem::is_regular_file(file)) file = g_dist / "index.html";
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  auto* body = new std::string(text.str());
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer data) { delete static_cast<std::string*>(data); },
      body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  std::string name = file.string();
  const char* type = name.ends_with(".js")    ? "text/javascript"
                     : name.ends_with(".css") ? "text/css"
                                              : "text/html";
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(body->size()), type);
  g_object_unref(stream);
}

WebKitWebView* automation_view(WebKitAutomationSession*, gpointer context) {
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "is-controlled-by-automation", TRUE, nullptr));
  GtkWidget* holder = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_container_add(GTK_CONTAINER(holder), GTK_WIDGET(view));
  g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), holder);
  gtk_widget_show_all(holder);
  return view;
}

void automation_started(WebKitWebContext* context, WebKitAutomationSession* session, gpointer) {
  g_signal_connect(session, "create-web-view", G_CALLBACK(automation_view), context);
}

// As the shell: with no window manager on X11 the window keeps its normal size, since GDK
// would only mark it maximised and drop the client-side frame's margin.
bool can_maximize(GtkWidget* widget) {
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(gtk_widget_get_display(widget))) {
    return gdk_x11_screen_supports_net_wm_hint(
               gtk_widget_get_screen(widget),
               gdk_atom_intern_static_string("_NET_WM_STATE_MAXIMIZED_VERT")) != FALSE;
  }
#endif
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  g_dist = argv[1];
  bool automation = false;
  const char* connection = nullptr;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) automation = true;
    if (std::strcmp(argv[i], "--connection") == 0 && i + 1 < argc) connection = argv[++i];
  }
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "velmora-app", serve, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), "velmora-app");
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(automation_started), nullptr);
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  if (can_maximize(window)) gtk_window_maximize(GTK_WINDOW(window));
  WebKitSettings* settings = webkit_settings_new();
  if (!velmora::fw::gpu_renders()) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (connection != nullptr) {
    std::string source = std::string("window.__VELMORA__ = ") + connection + ";";
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, "settings", settings,
                                            "is-controlled-by-automation", automation, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(view, "velmora-app://localhost/");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
