/*
 * Builds a window's web view and decides what it may show. create_web_view gets the one web
 * context that the desktop's windows share, fills a content manager with scripts and the message
 * bridge, creates the view from both, connects its signals and only then loads the first page.
 * From there the callbacks steer navigation, announce each new document to the window's handlers
 * and log the end of the web process.
 */
#include <nlohmann/json.hpp>

#include "gpu.hpp"
#include "gtk.backend.hpp"
#include "logging/logger.hpp"
#include "paths.hpp"
#include "plugins/opener.hpp"
#include "scripts.hpp"

namespace velmora::fw {

namespace {

constexpr std::string_view kWebViewTarget = "velmora_framework::webview";

// The script goes into the top frame only, so embedded frames do not get it. The manager keeps its
// own reference, hence the unref.
void add_script(WebKitUserContentManager* content, const std::string& source) {
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

bool external_scheme(std::string_view uri) {
  // substr clamps to the URI's length, so a URI shorter than the scheme just fails to match. The
  // comparison is case-sensitive.
  for (std::string_view scheme : {"http://", "https://", "mailto:", "tel:"}) {
    if (uri.substr(0, scheme.size()) == scheme) return true;
  }
  return false;
}

// Only our own pages are shown. A link to the web or to mail leaves through the opener (with
// its URL scope); every other navigation off our origin is refused.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto* impl = static_cast<Window::Impl*>(data);
  // FALSE leaves responses to WebKit's default handling; the cast below holds only for the two
  // navigation types.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(navigation);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  std::string uri = webkit_uri_request_get_uri(request);
  bool own = impl->desktop->is_own_page(uri);
  // One of our own pages asked for in a new window falls through and is ignored without a log
  // line, since both branches below need a foreign URI.
  if (own && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  // A new-window request counts as the user's, whatever navigation type it carries. A script's
  // redirect to a web address in the same window does not, and is refused even though its scheme
  // would qualify.
  bool by_user =
      type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  if (!own && by_user && external_scheme(uri)) {
    auto opened = plugins::open_url_in_scope(*impl->desktop, uri);
    if (!opened) {
      logging::warn(kWebViewTarget, "link not opened",
                    {logging::Field::text("error", opened.error().message)});
    }
  } else if (!own) {
    logging::warn(kWebViewTarget, "navigation off the application's pages refused",
                  {logging::Field::text("uri", uri)});
  }
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // The signal also fires for start, redirect and finish; only the commit replaces the document.
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* impl = static_cast<Window::Impl*>(data);
  if (auto window = impl->self.lock()) WindowBackend::dispatch(*window, WindowEvent::PageChanged);
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
  logging::error(kWebViewTarget, "web process ended",
                 {logging::Field::number("reason", static_cast<int>(reason))});
}

}  // namespace

// Created on the first call and kept in the backend; later calls return the same context and
// ignore their data_directory.
WebKitWebContext* web_context(Desktop& desktop, const std::filesystem::path& data_directory) {
  auto& backend = WindowBackend::backend(desktop);
  if (backend.web_context != nullptr) return backend.web_context;
  std::string data = data_directory.string();
  std::string cache = (data_directory / "cache").string();
  // The page's local storage lives here, and it holds secrets (MCP servers' environments).
  for (const auto& folder : {data_directory, data_directory / "cache"}) {
    // A failure is only logged, and the context is still created on the folder.
    if (auto made = make_private_folder(folder); !made) {
      logging::warn(kWebViewTarget, "web view data folder not private",
                    {logging::Field::text("error", made.error().message)});
    }
  }
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  backend.web_context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  // Registered before any view uses the context, since the first page may load from this scheme.
  register_app_scheme(backend.web_context, desktop);
  if (WindowBackend::options(desktop).automation) {
    webkit_web_context_set_automation_allowed(backend.web_context, TRUE);
  }
  return backend.web_context;
}

WebKitWebView* create_web_view(Desktop& desktop, Window::Impl& impl, const WindowOptions& options) {
  const AppContext& context = desktop.context();
  if (!options.browser_args.empty()) {
    logging::debug(kWebViewTarget, "browser arguments have no equivalent in this web view",
                   {logging::Field::text("args", options.browser_args)});
  }
  WebKitWebContext* shared = web_context(desktop, options.data_directory);
  impl.content = webkit_user_content_manager_new();
  // Scripts run in the order they are added, so the bridge and the label are in place before the
  // context's page scripts and the window's own.
  add_script(impl.content, std::string(bridge_script()));
  add_script(impl.content, window_label_script(options.label));
  if (options.overlay_titlebar) add_script(impl.content, std::string(overlay_titlebar_script()));
  for (const auto& script : context.page_scripts) add_script(impl.content, script);
  for (const auto& script : options.init_scripts) add_script(impl.content, script);
  connect_bridge(desktop, impl);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, context.devtools ? TRUE : FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  if (!gpu_renders()) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    logging::debug(kWebViewTarget, "no GPU renders here: accelerated compositing is off",
                   {logging::Field::text("window", options.label)});
  }
  // The context and the content manager can be set only at construction, so both must be ready by
  // now.
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shared, "user-content-manager",
                   impl.content, "settings", settings, "is-controlled-by-automation",
                   WindowBackend::options(desktop).automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  // These handlers get a bare pointer to impl, which must outlive the view's signals.
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &impl);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &impl);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
  connect_page_ui(impl, view);
  connect_file_chooser(impl.content, view);

  // A path without a leading slash gets one: "settings" loads base + "/settings", an empty path
  // loads base + "/", and "/chat" is appended as it is.
  std::string base = context.dev_origin ? *context.dev_origin : std::string(kAppOrigin);
  std::string uri = base +
                    (options.url_path.empty() || options.url_path.front() != '/' ? "/" : "") +
                    options.url_path;
  webkit_web_view_load_uri(view, uri.c_str());
  return view;
}

}  // namespace velmora::fw
