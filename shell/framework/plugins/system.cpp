// Small plugins over desktop facilities: process, notification, clipboard, OS information,
// HTTP (nothing is granted of it), deep links and the overlay title bar.
#include <gtk/gtk.h>
#include <sys/utsname.h>

#include <clocale>

#include "framework/desktop.hpp"
#include "plugins.hpp"

namespace velmora::fw::plugins {

std::unique_ptr<Plugin> make_process_plugin() {
  auto plugin = std::make_unique<CommandPlugin>("process");
  plugin->add("exit", [](PluginCall& call) {
    const auto& code = argument(call, "code");
    // argument yields JSON null for a missing code, so an absent or non-integer code means exit
    // status 0.
    int status = code.is_number_integer() ? code.get<int>() : 0;
    // The page is answered before exit is called, since nothing after that call can be counted on
    // to run. "restart" keeps the same order.
    resolve_null(call);
    call.desktop.exit(status);
  });
  plugin->add("restart", [](PluginCall& call) {
    resolve_null(call);
    call.desktop.restart();
  });
  return plugin;
}

std::unique_ptr<Plugin> make_notification_plugin() {
  auto plugin = std::make_unique<CommandPlugin>("notification");
  // The three permission commands give fixed answers and ask the user nothing.
  plugin->add("is_permission_granted", [](PluginCall& call) { resolve_json(call, true); });
  plugin->add("request_permission", [](PluginCall& call) { resolve_json(call, "granted"); });
  plugin->add("permission_state", [](PluginCall& call) { resolve_json(call, "granted"); });
  plugin->add("notify", [](PluginCall& call) {
    const auto& options = argument(call, "options");
    // A title that is present but not a string gets the same rejection as a missing one. The body
    // is optional, and one of another type is left out.
    if (!options.is_object() || !options.contains("title") || !options["title"].is_string()) {
      return reject(call, "invalid args `options` for command `notify`: missing field `title`");
    }
    GNotification* notification = g_notification_new(options["title"].get<std::string>().c_str());
    if (options.contains("body") && options["body"].is_string()) {
      g_notification_set_body(notification, options["body"].get<std::string>().c_str());
    }
    // GLib returns null when the process has no default application; the notification is then not
    // sent, and the call still resolves.
    if (GApplication* application = g_application_get_default()) {
      g_application_send_notification(application, nullptr, notification);
    }
    // Sending does not take over the reference from g_notification_new, so it is released here
    // whether or not anything was sent.
    g_object_unref(notification);
    resolve_null(call);
  });
  return plugin;
}

std::unique_ptr<Plugin> make_clipboard_plugin() {
  auto plugin = std::make_unique<CommandPlugin>("clipboard-manager");
  plugin->add("write_text", [](PluginCall& call) {
    auto text = text_argument(call, "text");
    if (!text) return reject(call, text.error().message);
    // GTK copies the text, so the local string may go out of scope afterwards. The length is
    // passed in bytes, as GTK expects, not in characters.
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text->c_str(),
                           static_cast<gint>(text->size()));
    resolve_null(call);
  });
  plugin->add("read_text", [](PluginCall& call) {
    // GTK runs the main loop while it waits for the clipboard's owner, so other events can be
    // handled before this call returns. The result is null when the clipboard offers no text,
    // which becomes JSON null; otherwise it is ours to free.
    gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    nlohmann::json answer = text != nullptr ? nlohmann::json(text) : nlohmann::json();
    g_free(text);
    resolve_json(call, answer);
  });
  return plugin;
}

std::unique_ptr<Plugin> make_os_plugin() {
  auto plugin = std::make_unique<CommandPlugin>("os");
  plugin->add("platform", [](PluginCall& call) { resolve_json(call, "linux"); });
  plugin->add("os_type", [](PluginCall& call) { resolve_json(call, "linux"); });
  plugin->add("arch", [](PluginCall& call) {
    utsname names{};
    // The machine name comes from the running kernel, not from the build; "unknown" stands in when
    // uname fails.
    resolve_json(call, uname(&names) == 0 ? names.machine : "unknown");
  });
  plugin->add("locale", [](PluginCall& call) {
    // The list is ordered by preference, so the first entry is taken. GLib owns it, and it must
    // not be freed.
    const char* const* languages = g_get_language_names();
    std::string tag = languages != nullptr && languages[0] != nullptr ? languages[0] : "";
    if (tag.empty() || tag == "C" || tag == "POSIX") return resolve_null(call);
    // Cuts the encoding and modifier, then turns the POSIX form into a language tag: "de_DE.UTF-8"
    // becomes "de_DE" and then "de-DE". With neither "." nor "@" the search gives npos and the
    // whole name is kept.
    tag = tag.substr(0, tag.find_first_of(".@"));
    for (auto& c : tag) c = c == '_' ? '-' : c;
    resolve_json(call, tag);
  });
  return plugin;
}

// The command table stays empty, so handle returns false for whatever the page asks of it.
std::unique_ptr<Plugin> make_http_plugin() {
  // The page fetches with the web view's own facilities; this plugin grants nothing.
  return std::make_unique<CommandPlugin>("http");
}

namespace {

// Holds the latest links the program was given, from its own start through setup or from a later
// start through hand_links_to_deep_link. The mutex guards current_, which take replaces and
// get_current reads; schemes_ is not changed after construction and needs no lock.
class DeepLinkPlugin : public CommandPlugin {
 public:
  explicit DeepLinkPlugin(std::vector<std::string> schemes)
      : CommandPlugin("deep-link"), schemes_(std::move(schemes)) {
    add("get_current", [this](PluginCall& call) {
      std::lock_guard lock(mutex_);
      if (current_.empty()) return resolve_null(call);
      resolve_json(call, current_);
    });
  }

  void setup(Desktop& desktop) override { take(desktop.start_args()); }

  // The links of our schemes among `args`; they become the current ones. No part of the
  // system acts on them beyond answering get_current.
  void take(const std::vector<std::string>& args) {
    std::vector<std::string> links;
    for (const auto& arg : args) {
      for (const auto& scheme : schemes_) {
        // Searching backwards from position 0 tests for a prefix. The added colon keeps the scheme
        // "app" from matching "apple:x". The comparison is case-sensitive.
        if (arg.rfind(scheme + ":", 0) == 0) links.push_back(arg);
      }
    }
    // A start without links leaves the earlier ones current; a start with links replaces them and
    // does not append.
    if (links.empty()) return;
    std::lock_guard lock(mutex_);
    current_ = std::move(links);
  }

 private:
  std::vector<std::string> schemes_;
  std::mutex mutex_;
  std::vector<std::string> current_;
};

}  // namespace

std::unique_ptr<Plugin> make_deep_link_plugin(std::vector<std::string> schemes) {
  return std::make_unique<DeepLinkPlugin>(std::move(schemes));
}

// Does nothing when the desktop yields no deep-link plugin.
void hand_links_to_deep_link(Desktop& desktop, const std::vector<std::string>& args) {
  if (auto* plugin = desktop.plugin_as<DeepLinkPlugin>("deep-link")) plugin->take(args);
}

namespace {

// Accepts the overlay command and answers null, so a page that sends it gets a normal reply and
// not an unhandled command.
class DecorationsPlugin : public CommandPlugin {
 public:
  DecorationsPlugin() : CommandPlugin("decorations") {
    // The system's snap-layout overlay has no counterpart here.
    add("show_snap_overlay", [](PluginCall& call) { resolve_null(call); });
  }
};

}  // namespace

std::unique_ptr<Plugin> make_decorations_plugin() {
  return std::make_unique<DecorationsPlugin>();
}

}  // namespace velmora::fw::plugins
