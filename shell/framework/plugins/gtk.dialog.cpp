// The dialog plugin: message boxes and the file choosers, shown without blocking the loop;
// each call is answered when the user has chosen.
#include "framework/gtk.backend.hpp"
#include "plugins.hpp"

namespace velmora::fw::plugins {

namespace {

// Null is a valid result: GTK then shows the dialog without a parent window.
GtkWindow* parent_of(PluginCall& call) {
  auto window = call.desktop.window(call.request.window_label);
  if (!window || window->impl().window == nullptr) return nullptr;
  return GTK_WINDOW(window->impl().window);
}

// Treats a missing key, a value of another type and a non-object alike as "not given", so callers
// can fall back with value_or.
std::optional<std::string> optional_text(const nlohmann::json& value, std::string_view key) {
  if (!value.is_object()) return std::nullopt;
  auto found = value.find(key);
  if (found == value.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// Keeps what the answer needs after message() has returned. It is allocated there, handed to the
// signal as a raw pointer and deleted by on_message_response, so the response handler must run
// once per dialog.
struct Pending {
  Responder responder;
  std::vector<std::string> labels;  // by response id
};

// Button ids are indexes into `labels`. Closing the box yields a negative GTK id, which selects no
// button, so the answer depends on the set: "Ok" for a single button, "No" for Yes and No, and
// "Cancel" for Ok and Cancel.
void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  std::string label = "Cancel";
  if (response >= 0 && static_cast<std::size_t>(response) < pending->labels.size()) {
    label = pending->labels[static_cast<std::size_t>(response)];
  } else if (pending->labels.size() == 1) {
    label = pending->labels.front();  // closing a plain message box acknowledges it
  } else if (pending->labels.size() == 2 && pending->labels.front() == "Yes") {
    label = "No";
  }
  pending->responder.resolve(nlohmann::json(label).dump());
  gtk_widget_destroy(GTK_WIDGET(dialog));
  delete pending;
}

// Shows the box and returns at once; the page's call stays open until the response handler
// resolves it. Missing options fall back to an information box with one Ok button.
void message(PluginCall& call) {
  auto text = text_argument(call, "message");
  if (!text) return reject(call, text.error().message);
  const auto* payload = std::get_if<nlohmann::json>(&call.request.payload);
  auto field = [payload](std::string_view key) {
    return payload != nullptr ? optional_text(*payload, key) : std::nullopt;
  };
  std::string kind = field("kind").value_or("info");
  std::string buttons = field("buttons").value_or("Ok");
  auto ok_label = field("okLabel");
  auto cancel_label = field("cancelLabel");
  auto title = field("title");

  GtkMessageType type = kind == "error"     ? GTK_MESSAGE_ERROR
                        : kind == "warning" ? GTK_MESSAGE_WARNING
                                            : GTK_MESSAGE_INFO;
  if (buttons == "YesNo") type = GTK_MESSAGE_QUESTION;
  // The text is passed as an argument to "%s" so that percent signs in it are not read as format
  // directives. No stock buttons are requested, because each button needs an id that matches its
  // place in `labels`.
  GtkWidget* dialog = gtk_message_dialog_new(parent_of(call), GTK_DIALOG_MODAL, type,
                                             GTK_BUTTONS_NONE, "%s", text->c_str());
  gtk_window_set_title(GTK_WINDOW(dialog),
                       title.value_or(call.desktop.context().identity.product_name).c_str());
  // The copied responder shares its state with the request's, so it can still answer after the
  // request is gone.
  auto* pending = new Pending{call.request.responder, {}};
  // The id is the list's size before the push, so the first button gets 0 and the second 1.
  // `shown` may be custom text while `answer` stays fixed: an okLabel of "Delete" is displayed,
  // but the page receives "Ok".
  auto add = [&](const std::string& shown, const std::string& answer) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), shown.c_str(),
                          static_cast<gint>(pending->labels.size()));
    pending->labels.push_back(answer);
  };
  if (buttons == "YesNo") {
    add(ok_label.value_or("Yes"), "Yes");
    add(cancel_label.value_or("No"), "No");
  } else if (buttons == "OkCancel") {
    add(cancel_label.value_or("Cancel"), "Cancel");
    add(ok_label.value_or("Ok"), "Ok");
  } else {
    add(ok_label.value_or("Ok"), "Ok");
  }
  g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), pending);
  gtk_widget_show_all(dialog);
}

struct PendingChooser {
  Responder responder;
  bool multiple;
};

// Anything but acceptance leaves `answer` as null. An accepted choice gives one path as a string,
// or an array when several were allowed, even if only one was picked: "/a/b.txt" against
// ["/a/b.txt"].
void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<PendingChooser*>(data);
  nlohmann::json answer;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    nlohmann::json paths = nlohmann::json::array();
    for (GSList* item = files; item != nullptr; item = item->next) {
      paths.push_back(static_cast<const char*>(item->data));
    }
    // GTK hands over both the list and its strings; push_back has copied them by now.
    g_slist_free_full(files, g_free);
    if (!paths.empty()) answer = pending->multiple ? paths : paths.front();
  }
  // File names need not be valid UTF-8, and the replace handler keeps dump from throwing on such a
  // name.
  pending->responder.resolve(answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  // A native chooser is not a widget, so it is released by dropping the reference choose()
  // obtained, not by destroying it.
  g_object_unref(dialog);
  delete pending;
}

// Serves both open and save. Saving takes precedence: "directory" and "multiple" have no effect
// then.
void choose(PluginCall& call, bool save) {
  const auto& options = argument(call, "options");
  bool directory = options.is_object() && options.value("directory", false);
  bool multiple = !save && options.is_object() && options.value("multiple", false);
  GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
  auto title = optional_text(options, "title");
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      title ? title->c_str() : nullptr, parent_of(call), action, nullptr, nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), multiple ? TRUE : FALSE);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
  if (auto path = optional_text(options, "defaultPath")) {
    // An existing folder becomes the starting place. Otherwise a save dialog takes just the last
    // component as its suggested name, "report.pdf" from "/tmp/report.pdf", and an open dialog
    // ignores the path.
    if (g_file_test(path->c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), path->c_str());
    } else if (save) {
      gchar* base = g_path_get_basename(path->c_str());
      gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), base);
      g_free(base);
    }
  }
  if (options.is_object() && options.contains("filters") && options["filters"].is_array()) {
    for (const auto& entry : options["filters"]) {
      if (!entry.is_object() || !entry.contains("extensions")) continue;
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, entry.value("name", std::string()).c_str());
      for (const auto& extension : entry["extensions"]) {
        if (extension.is_string()) {
          // Extensions come without a dot: "png" becomes the pattern "*.png".
          gtk_file_filter_add_pattern(filter, ("*." + extension.get<std::string>()).c_str());
        }
      }
      // The chooser takes ownership of the filter, so it is not freed here.
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
    }
  }
  auto* pending = new PendingChooser{call.request.responder, multiple};
  g_signal_connect(chooser, "response", G_CALLBACK(on_chooser_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace

std::unique_ptr<Plugin> make_dialog_plugin() {
  auto plugin = std::make_unique<CommandPlugin>("dialog");
  plugin->add("message", message);
  plugin->add("open", [](PluginCall& call) { choose(call, false); });
  plugin->add("save", [](PluginCall& call) { choose(call, true); });
  return plugin;
}

}  // namespace velmora::fw::plugins
