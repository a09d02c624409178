// The embedded interface inside the real shell with its real sidecar: the layout behind the
// health gate, the loading window of a first start that follows the migration and lets the
// shell close it, and a project opened through GTK's folder chooser.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "support/desktop_shell.hpp"
#include "support/temp_dir.hpp"
#include "support/webdriver.hpp"
#include "support/x_keyboard.hpp"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class DesktopShellInterface : public ::testing::Test {
 protected:
  TempDir root;
  Environment environment = desktop_environment(root.path());
  std::optional<WebDriver> driver;

  void SetUp() override {
    if (!fs::exists(shell_binary())) GTEST_SKIP() << "the shell is not built";
    fs::create_directories(root / "home");
  }

  void TearDown() override {
    driver.reset();
    end_processes_with(home_marker(root.path()));
  }

  void start(const std::string& binary) {
    driver.emplace(binary, std::vector<std::string>{"--automation"}, environment, root.path());
  }

  // Polls a script of the current page until it answers true.
  bool page_shows(const std::string& condition) {
    return wait_until([&] { return driver->run("return " + condition + ";") == json(true); },
                      kLimit);
  }

  // Calls a shell command from the current page: {"value": ...} or {"error": ...}.
  json invoke(const std::string& command, const json& args) {
    return driver->run("try { return {value: await window.__VELMORA_INTERNALS__.invoke(" +
                       json(command).dump() + ", " + args.dump() +
                       ")}; } catch (error) { return {error}; }");
  }

  std::string text(const std::string& selector) {
    auto answer =
        driver->run("return document.querySelector(" + json(selector).dump() + ")?.textContent;");
    return answer.is_string() ? answer.get<std::string>() : std::string();
  }
};

TEST_F(DesktopShellInterface, MainWindowShowsTheLayoutWithTheSidecarConnected) {
  start(shell_binary());
  ASSERT_TRUE(driver->switch_to_page(std::string(kMainPage), true));
  ASSERT_TRUE(page_shows("document.getElementById('main-layout') !== null"));
  ASSERT_TRUE(page_shows(
      "document.querySelector('[aria-label=\"Status bar\"]').textContent.includes('Connected')"));

  std::string bar = text("[aria-label=\"Status bar\"]");
  EXPECT_NE(bar.find("Velmora v4.0.4"), std::string::npos) << bar;
  EXPECT_TRUE(std::regex_search(bar, std::regex(R"(Sidecar \d+\.\d+\.\d+)"))) << bar;
  EXPECT_NE(bar.find("Standard"), std::string::npos) << bar;

  // The right panel's facts come from the shell and the sidecar.
  driver->run(R"(
    [...document.querySelectorAll('[role="tab"]')].find((tab) => tab.textContent === "Info").click();
    return null;)");
  ASSERT_TRUE(page_shows(
      R"([...document.querySelectorAll("dd")].at(-1)?.textContent.match(/^\d/) !== null)"));
  auto rows = driver->run(R"(
    return Object.fromEntries([...document.querySelectorAll("dt")].map(
        (label) => [label.textContent, label.nextElementSibling.textContent]));)");
  EXPECT_EQ(rows["App"], "Velmora") << rows;
  EXPECT_EQ(rows["Version"], "4.0.4") << rows;
  EXPECT_EQ(rows["Platform"], "Linux") << rows;
  EXPECT_NE(rows["Shell"], "—") << rows;

  // The window-wide keys reach the palette.
  driver->run(R"(
    window.dispatchEvent(new KeyboardEvent("keydown", {key: "k", ctrlKey: true}));
    return null;)");
  ASSERT_TRUE(page_shows("document.querySelectorAll('[role=\"option\"]').length === 5"));
  driver->run(
      R"(window.dispatchEvent(new KeyboardEvent("keydown", {key: "Escape"})); return null;)");
  EXPECT_TRUE(page_shows("document.querySelector('[aria-label=\"Command palette\"]') === null"));
}

// A first start whose sidecar keeps reporting 40% of its migration until the test lets it go
// on; repeating the line lets the page hear it whenever it starts listening.
TEST_F(DesktopShellInterface, LoadingWindowFollowsTheMigrationAndClosesWhenDone) {
  start(shell_beside_sidecar(root / "bin", "while [ ! -e '" + (root / "migrate").string() +
                                               "' ]; do\n"
                                               "  echo sqlite-migration:40; sleep 0.2\n"
                                               "done\n")
            .string());

  ASSERT_TRUE(driver->switch_to_page(std::string(kLoadingPage), false));
  ASSERT_TRUE(page_shows(
      "document.querySelector('[role=\"progressbar\"]')?.getAttribute('aria-valuenow') === '40'"));
  std::string body = text("body");
  EXPECT_NE(body.find("Migrating your database"), std::string::npos) << body;
  EXPECT_NE(body.find("This may take a couple of minutes"), std::string::npos) << body;
  EXPECT_EQ(driver->run("return document.getElementById('main-layout');"), json(nullptr));

  std::ofstream(root / "migrate").close();
  // The page says complete once the phase "done" arrives, and the shell closes its window.
  ASSERT_TRUE(driver->switch_to_page(std::string(kMainPage), true));
  EXPECT_TRUE(wait_until(
      [&] {
        return invoke("plugin:window|title", {{"label", "loading"}}) ==
               json({{"error", "window not found: loading"}});
      },
      kLimit));
  EXPECT_TRUE(page_shows("document.getElementById('main-layout') !== null"));
}

// The sidebar's "Projekt öffnen" shows GTK's own folder chooser; the test types the folder's
// path into it as a user would. The chosen folder becomes a project, and a session made in it
// comes back from the sidecar in that folder, so it is listed under the project.
TEST_F(DesktopShellInterface, FolderChooserOpensAProjectWhoseSessionsStayInIt) {
  XKeyboard keyboard;
  ASSERT_TRUE(keyboard.ok()) << "no X display with the XTEST extension";
  // GTK's chooser opens on its list of recent files, which takes a moment to leave for the
  // location field; opened in a folder (the user's own setting) it takes typing at once.
  fs::create_directories(root / "config" / "glib-2.0" / "settings");
  std::ofstream(root / "config" / "glib-2.0" / "settings" / "keyfile")
      << "[org/gtk/settings/file-chooser]\nstartup-mode='cwd'\n";
  environment["GSETTINGS_BACKEND"] = "keyfile";
  auto project = root / "projects" / "desk-site";
  fs::create_directories(project);
  std::string folder = fs::canonical(project).string();

  start(shell_binary());
  ASSERT_TRUE(driver->switch_to_page(std::string(kMainPage), true));
  ASSERT_TRUE(page_shows("document.getElementById('main-layout') !== null"));
  // A first start shows the setup wizard over the layout; "Später" puts it away.
  ASSERT_TRUE(page_shows(
      R"([...document.querySelectorAll("button")].some((b) => b.textContent === "Später"))"));
  driver->run(R"(
    [...document.querySelectorAll("button")].find((b) => b.textContent === "Später").click();
    return null;)");
  ASSERT_TRUE(page_shows("document.querySelector('[data-step]') === null"));

  auto before = keyboard.windows();
  driver->run(R"(document.querySelector('[aria-label="Projekt öffnen"]').click(); return null;)");
  ASSERT_TRUE(keyboard.focus_new_window(before, kLimit)) << "the folder chooser did not appear";
  // The path with a closing slash names the folder itself, so no completion is offered.
  keyboard.press("l", true);  // the chooser's location field
  keyboard.type(folder + "/");
  keyboard.press("Return");

  std::string group = "document.querySelector('[data-group=" + json(folder).dump() + "]')";
  ASSERT_TRUE(page_shows(group + "?.getAttribute('aria-label') === 'desk-site'"))
      << text("[aria-label=\"Sidebar\"]");
  auto stored = driver->run("return localStorage.getItem('velmora.projects');");
  ASSERT_TRUE(stored.is_string()) << stored;
  EXPECT_EQ(json::parse(stored.get<std::string>()),
            json::array({json{{"path", folder}, {"name", "desk-site"}}}));

  driver->run(R"(document.querySelector('[aria-label="Neue Session"]').click(); return null;)");
  EXPECT_TRUE(page_shows(group + "?.querySelector('[role=\"listitem\"]') !== null"))
      << text("[aria-label=\"Sidebar\"]");
}

// Ctrl+A, pressed as a user would, selects the page's text but none of the chrome: the tabs,
// the window buttons, the palette trigger and the status bar (WebKit leaves text it may not
// select out of both the painted selection and its text); and the status bar's two halves
// never draw over each other, however narrow the window.
TEST_F(DesktopShellInterface, SelectingAllLeavesTheChromeAloneAndTheStatusBarNeverOverlaps) {
  start(shell_binary());
  ASSERT_TRUE(driver->switch_to_page(std::string(kMainPage), true));
  ASSERT_TRUE(page_shows(
      "document.querySelector('[aria-label=\"Status bar\"]')?.textContent.includes('Connected')"));
  ASSERT_TRUE(
      page_shows("document.querySelectorAll('[data-velmora-titlebar-button]').length === 3"));
  driver->run(R"(
    [...document.querySelectorAll('[role="tab"]')].find((tab) => tab.textContent === "Info").click();
    return null;)");
  ASSERT_TRUE(
      page_shows("document.querySelector('[role=\"tabpanel\"] h2')?.textContent === "
                 "'Build Info'"));
  driver->press_with_control("a");
  std::string selected = driver->run("return getSelection().toString();");
  EXPECT_NE(selected.find("Build Info"), std::string::npos) << "Ctrl+A selected " << selected;
  // The empty thread's cards are page text that holds two tab names.
  for (const std::string card : {"Agent task", "Git review"}) {
    for (auto at = selected.find(card); at != std::string::npos; at = selected.find(card))
      selected.erase(at, card.size());
  }
  for (const char* label : {"Agent", "Git", "Neural", "Terminal", "Remote", "\u2013", "\u25A1",
                            "\u2715", "\u2318K", "Connected", "Standard", "Velmora v4.0.4"}) {
    EXPECT_EQ(selected.find(label), std::string::npos) << label << " in " << selected;
  }

  // What each item of the status bar shows, clipped by what clips it, overlaps no other item.
  for (int width : {320, 400, 560}) {
    driver->set_window_rect(0, 0, width, 400);
    ASSERT_TRUE(page_shows("innerWidth === " + std::to_string(width)));
    auto overlaps = driver->run(R"(
      const bar = document.querySelector('[aria-label="Status bar"]');
      const clip = (element) => {
        let r = element.getBoundingClientRect();
        let [left, right] = [r.left, r.right];
        for (let up = element.parentElement; up && bar.contains(up); up = up.parentElement) {
          if (getComputedStyle(up).overflowX === "visible") continue;
          const u = up.getBoundingClientRect();
          [left, right] = [Math.max(left, u.left), Math.min(right, u.right)];
        }
        return {text: element.textContent, left, right};
      };
      const items = [...bar.children].flatMap((half) => [...half.children]).map(clip)
        .filter((item) => item.right > item.left);
      const found = [];
      for (const a of items) for (const b of items) {
        if (a !== b && a.left < b.right && b.left < a.right) found.push([a.text, b.text]);
      }
      return found;)");
    EXPECT_EQ(overlaps, json::array()) << "at " << width << " pixels";
  }
}

}  // namespace
}  // namespace velmora::testing
