// The page's file chooser as the shell shows it. WebKit's own chooser filters by the MIME types
// of an input's accept list alone and drops its extensions (".md", ".pdf"), which hides most of
// what the page accepts; the shell builds the chooser itself from the whole list, which a
// script of its own (file_input.js) reads from the input the page opened.
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "gtk.backend.hpp"
#include "scripts.hpp"

namespace velmora::fw {

namespace {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = g_ascii_tolower(c);
  return out;
}

// "*.[mM][dD]": GTK 3's patterns tell case apart, an accept list's extensions do not.
std::string any_case_pattern(std::string_view extension) {
  std::string pattern = "*";
  for (char c : extension) {
    const char lower = g_ascii_tolower(c);
    const char upper = g_ascii_toupper(c);
    if (lower != upper) {
      pattern += {'[', lower, upper, ']'};
    } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
      pattern += {'[', c, ']'};
    } else {
      pattern += c;
    }
  }
  return pattern;
}

// The list to filter by: the input's own when its MIME types and its multiple selection are
// those of the request (the input the page clicked is the one that opened this chooser), else
// the request's MIME types alone, as WebKit would filter.
AcceptList list_for(WebKitFileChooserRequest* request, const nlohmann::json& input) {
  AcceptList requested;
  const gchar* const* types = webkit_file_chooser_request_get_mime_types(request);
  for (; types != nullptr && *types != nullptr; ++types) requested.mime_types.emplace_back(*types);
  if (!input.is_object() || !input.value("accept", nlohmann::json()).is_string()) {
    return requested;
  }
  AcceptList own = parse_accept_list(input["accept"].get<std::string>());
  const bool multiple = webkit_file_chooser_request_get_select_multiple(request) != FALSE;
  const std::set<std::string> own_types(own.mime_types.begin(), own.mime_types.end());
  const std::set<std::string> requested_types(requested.mime_types.begin(),
                                              requested.mime_types.end());
  if (own_types != requested_types || input.value("multiple", !multiple) != multiple) {
    return requested;
  }
  return own;
}

void on_chooser_response(GtkNativeDialog* chooser, gint response, gpointer data) {
  auto* request = static_cast<WebKitFileChooserRequest*>(data);
  std::vector<gchar*> files;
  GSList* chosen = response == GTK_RESPONSE_ACCEPT
                       ? gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(chooser))
                       : nullptr;
  for (GSList* item = chosen; item != nullptr; item = item->next) {
    files.push_back(static_cast<gchar*>(item->data));
  }
  if (files.empty()) {
    webkit_file_chooser_request_cancel(request);
  } else {
    files.push_back(nullptr);
    webkit_file_chooser_request_select_files(request, files.data());
  }
  g_slist_free_full(chosen, g_free);
  g_object_unref(request);
  g_object_unref(chooser);
}

void show_chooser(WebKitWebView* view, WebKitFileChooserRequest* request, const AcceptList& list) {
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  GtkWindow* parent = GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
  const bool multiple = webkit_file_chooser_request_get_select_multiple(request) != FALSE;
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(multiple ? "Select Files" : "Select File", parent,
                                  GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), multiple ? TRUE : FALSE);
  if (GtkFileFilter* filter = file_filter(list)) {
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
  }
  // The request's reference, taken when it arrived, goes with the response.
  g_signal_connect(chooser, "response", G_CALLBACK(on_chooser_response), request);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void on_input_read(GObject* source, GAsyncResult* result, gpointer data) {
  auto* view = WEBKIT_WEB_VIEW(source);
  auto* request = static_cast<WebKitFileChooserRequest*>(data);
  nlohmann::json input;
  GError* error = nullptr;
  // A page without the script (or a failed read) gets WebKit's MIME filter.
  if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(view, result, &error)) {
    if (jsc_value_is_string(value)) {
      gchar* text = jsc_value_to_string(value);
      input = nlohmann::json::parse(text, nullptr, false);
      g_free(text);
    }
    g_object_unref(value);
  }
  if (error != nullptr) g_error_free(error);
  show_chooser(view, request, list_for(request, input));
}

gboolean on_run_file_chooser(WebKitWebView* view, WebKitFileChooserRequest* request, gpointer) {
  g_object_ref(request);
  constexpr std::string_view kRead = "__velmoraFileInput()";
  webkit_web_view_evaluate_javascript(view, kRead.data(), static_cast<gssize>(kRead.size()),
                                      kFileInputWorld, nullptr, nullptr, on_input_read, request);
  return TRUE;
}

}  // namespace

AcceptList parse_accept_list(std::string_view accept) {
  AcceptList list;
  while (!accept.empty()) {
    const auto comma = accept.find(',');
    std::string token = ascii_lower(accept.substr(0, comma));
    accept = comma == std::string_view::npos ? std::string_view() : accept.substr(comma + 1);
    const auto first = token.find_first_not_of(" \t\n\r\f");
    if (first == std::string::npos) continue;
    token = token.substr(first, token.find_last_not_of(" \t\n\r\f") - first + 1);
    if (token.front() == '.') {
      if (token.size() > 1) list.extensions.push_back(token);
    } else if (token.find('/') != std::string::npos) {
      list.mime_types.push_back(token);
    }
  }
  return list;
}

GtkFileFilter* file_filter(const AcceptList& list) {
  if (list.mime_types.empty() && list.extensions.empty()) return nullptr;
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, "Supported files");
  for (const auto& type : list.mime_types) gtk_file_filter_add_mime_type(filter, type.c_str());
  for (const auto& extension : list.extensions) {
    gtk_file_filter_add_pattern(filter, any_case_pattern(extension).c_str());
  }
  return filter;
}

void connect_file_chooser(WebKitUserContentManager* content, WebKitWebView* view) {
  WebKitUserScript* script = webkit_user_script_new_for_world(
      std::string(file_input_script()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kFileInputWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  g_signal_connect(view, "run-file-chooser", G_CALLBACK(on_run_file_chooser), nullptr);
}

}  // namespace velmora::fw
