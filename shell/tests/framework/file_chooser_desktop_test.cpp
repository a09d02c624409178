// The shell's file chooser for a page's file input. A shell under the WebDriver never shows
// one (WebKit hands a driven page's choosers to the driver), so the test runs the shell's
// chooser in a web view of its own process: a real click on the input opens it, its filter
// takes every kind the input accepts, and the files the user picks reach the page.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "framework/gtk.backend.hpp"
#include "support/temp_dir.hpp"
#include "support/x_keyboard.hpp"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

constexpr auto kChooserPatience = std::chrono::seconds(60);
constexpr const char* kPage = R"(<!doctype html><body style="margin:0">
<input id="pick" type="file" multiple accept="image/*,.pdf,.txt,.md,.cpp"
       style="position:fixed;inset:0;width:100%;height:100%">)";

// Runs the main loop until `condition` holds or the patience ends.
bool spin_until(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + kChooserPatience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(milliseconds(5));
  }
  return true;
}

struct Evaluation {
  bool done = false;
  std::string text;
};

void on_evaluated(GObject* view, GAsyncResult* result, gpointer data) {
  auto* evaluation = static_cast<Evaluation*>(data);
  if (JSCValue* value =
          webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr)) {
    gchar* text = jsc_value_to_string(value);
    evaluation->text = text;
    g_free(text);
    g_object_unref(value);
  }
  evaluation->done = true;
}

// The page's answer to `script`, as text.
std::string evaluate(WebKitWebView* view, const std::string& script) {
  Evaluation evaluation;
  webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                      on_evaluated, &evaluation);
  spin_until([&] { return evaluation.done; });
  return evaluation.text;
}

// The chooser the shell opened (the dialog behind GTK's native chooser), or null.
GtkFileChooser* open_chooser() {
  GtkFileChooser* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr; item = item->next) {
    if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data))) {
      found = GTK_FILE_CHOOSER(item->data);
    }
  }
  g_list_free(windows);
  return found;
}

bool accepts(GtkFileFilter* filter, const char* name, const char* mime_type) {
  GtkFileFilterInfo info{};
  info.contains =
      static_cast<GtkFileFilterFlags>(GTK_FILE_FILTER_DISPLAY_NAME | GTK_FILE_FILTER_MIME_TYPE);
  info.display_name = name;
  info.mime_type = mime_type;
  return gtk_file_filter_filter(filter, &info) != FALSE;
}

class DesktopShellFileChooser : public ::testing::Test {
 protected:
  TempDir folder;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;

  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
    fw::connect_file_chooser(content, view);
    g_object_unref(content);
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);
    webkit_web_view_load_html(view, kPage, "http://localhost/");
    ASSERT_TRUE(spin_until([&] {
      return !webkit_web_view_is_loading(view) &&
             evaluate(view, "document.getElementById('pick') !== null") == "true";
    }));
  }

  void TearDown() override {
    if (window != nullptr) gtk_widget_destroy(window);
  }

  // Clicks the input, which fills the page, as a user would: a page's script may not open it.
  GtkFileChooser* click_the_input(XKeyboard& pointer) {
    gint x = 0;
    gint y = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(view)), &x, &y);
    GtkAllocation box;
    gtk_widget_get_allocation(GTK_WIDGET(view), &box);
    pointer.click(x + box.x + box.width / 2, y + box.y + box.height / 2, 1);
    GtkFileChooser* chooser = nullptr;
    spin_until([&] { return (chooser = open_chooser()) != nullptr; });
    return chooser;
  }
};

TEST_F(DesktopShellFileChooser, OffersEveryAcceptedKindAndHandsThePickedFilesToThePage) {
  XKeyboard pointer;
  ASSERT_TRUE(pointer.ok()) << "no X display with the XTEST extension";
  GtkFileChooser* chooser = click_the_input(pointer);
  ASSERT_NE(chooser, nullptr) << "no file chooser opened";
  EXPECT_TRUE(gtk_file_chooser_get_select_multiple(chooser));

  GtkFileFilter* filter = gtk_file_chooser_get_filter(chooser);
  ASSERT_NE(filter, nullptr);
  struct Case {
    const char* name;
    const char* mime_type;
    bool accepted;
  };
  const Case cases[] = {
      {"notes.md", "text/markdown", true},
      {"NOTES.MD", "text/markdown", true},
      {"paper.pdf", "application/pdf", true},
      {"photo.png", "image/png", true},
      {"main.cpp", "text/x-c++src", true},
      {"tool.exe", "application/x-ms-dos-executable", false},
      {"notes.md.sh", "application/x-shellscript", false},
  };
  for (const auto& item : cases) {
    EXPECT_EQ(accepts(filter, item.name, item.mime_type), item.accepted) << item.name;
  }

  // A file of a kind only its extension names, which WebKit's own chooser hides.
  write_file(folder / "notes.md", "# Notes");
  ASSERT_TRUE(gtk_file_chooser_set_current_folder(chooser, folder.path().c_str()));
  // The folder loads in the background, and a file is selected only once it is listed there.
  ASSERT_TRUE(spin_until([&] {
    gtk_file_chooser_select_filename(chooser, (folder / "notes.md").c_str());
    gchar* chosen = gtk_file_chooser_get_filename(chooser);
    const bool selected = chosen != nullptr;
    g_free(chosen);
    return selected;
  }));
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  const std::string names =
      "[...document.getElementById('pick').files].map((f) => f.name).sort().join()";
  EXPECT_TRUE(spin_until([&] { return evaluate(view, names) == "notes.md"; }))
      << evaluate(view, names);

  // A cancelled chooser answers the page too: the next click opens a new one.
  ASSERT_TRUE(spin_until([] { return open_chooser() == nullptr; }));
  chooser = click_the_input(pointer);
  ASSERT_NE(chooser, nullptr) << "no second file chooser opened";
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(spin_until([] { return open_chooser() == nullptr; }));
  EXPECT_EQ(evaluate(view, names), "notes.md");
  chooser = click_the_input(pointer);
  ASSERT_NE(chooser, nullptr) << "the cancelled request was never answered";
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
}

}  // namespace
}  // namespace velmora::testing
