// The file explorer in the real shell with its real sidecar: "Reveal in Finder" hands the
// folder that holds an entry to the desktop's opener, never the entry itself. The test picks
// the folder through a fake desktop portal and installs the opener's handler.
#include <gtest/gtest.h>

#include <fstream>

#include "support/desktop_shell.hpp"
#include "support/fake_portal.hpp"
#include "support/temp_dir.hpp"
#include "support/webdriver.hpp"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class DesktopShellExplorer : public ::testing::Test {
 protected:
  TempDir root;
  fs::path project = root / "project";
  Environment environment = desktop_environment(root.path());
  std::optional<FakePortal> portal;
  std::optional<WebDriver> driver;

  void SetUp() override {
    if (!fs::exists(shell_binary())) GTEST_SKIP() << "the shell is not built";
    fs::create_directories(root / "home");
    fs::create_directories(project / "src");
    write_file(project / "notes.txt", "notes\n");
    write_file(project / "src" / "app.ts", "export {};\n");
    install_opener();
    portal.emplace(project.string());
    ASSERT_TRUE(portal->ready()) << "no portal name on the session bus";
    // The shell's file chooser asks the portal instead of showing a dialog.
    environment["GTK_USE_PORTAL"] = "1";
    driver.emplace(shell_binary(), std::vector<std::string>{"--automation"}, environment,
                   root.path());
  }

  void TearDown() override {
    driver.reset();
    end_processes_with(home_marker(root.path()));
    portal.reset();
  }

  // The desktop's default handler for folders and files: a script that notes what it was
  // given, one path per line.
  void install_opener() {
    fs::create_directories(root / "data" / "applications");
    fs::create_directories(root / "config");
    write_script(root / "opener",
                 "printf '%s\\n' \"$@\" >> '" + (root / "opened").string() + "'\n");
    write_file(
        root / "data" / "applications" / "velmora-test-opener.desktop",
        "[Desktop Entry]\nType=Application\nName=Test opener\nExec=" + (root / "opener").string() +
            " %F\nMimeType=inode/directory;text/plain;application/octet-stream;\n");
    std::string defaults = "[Default Applications]\n";
    for (const char* type : {"inode/directory", "text/plain", "application/octet-stream"}) {
      defaults += std::string(type) + "=velmora-test-opener.desktop\n";
    }
    write_file(root / "config" / "mimeapps.list", defaults);
  }

  bool page_shows(const std::string& condition) {
    return wait_until([&] { return driver->run("return " + condition + ";") == json(true); },
                      kLimit);
  }

  // Clicks the first element matching `selector` whose text begins with `text`.
  json click(const std::string& selector, const std::string& text,
             const std::string& event = "click") {
    return driver->run("const found = [...document.querySelectorAll(" + json(selector).dump() +
                       ")].find((e) => e.textContent.startsWith(" + json(text).dump() +
                       "));\n"
                       "if (!found) return false;\n"
                       "const box = found.getBoundingClientRect();\n"
                       "found.dispatchEvent(new MouseEvent(" +
                       json(event).dump() + ", {bubbles: true, cancelable: true, button: " +
                       (event == "click" ? "0" : "2") +
                       ", clientX: box.x + 4, clientY: box.y + 4}));\n"
                       "return true;");
  }

  std::string row_exists(const std::string& name) {
    return "[...document.querySelectorAll('[aria-label=\"Folder tree\"] button')].some((b) => "
           "b.textContent.startsWith(" +
           json(name).dump() + "))";
  }

  std::vector<std::string> opened() {
    std::ifstream in(root / "opened");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

TEST_F(DesktopShellExplorer, RevealHandsTheContainingFolderToTheOpener) {
  ASSERT_TRUE(driver->switch_to_page(std::string(kMainPage), true));
  ASSERT_TRUE(page_shows(
      "document.querySelector('[aria-label=\"Status bar\"]')?.textContent.includes('Connected')"));
  ASSERT_EQ(click("[role=tab]", "Files"), json(true));
  ASSERT_TRUE(page_shows(
      "[...document.querySelectorAll('button')].some((b) => b.textContent === 'Open folder')"));
  ASSERT_EQ(click("button", "Open folder"), json(true));
  ASSERT_TRUE(page_shows(row_exists("notes.txt"))) << ::testing::PrintToString(portal->calls());
  EXPECT_EQ(portal->calls(), std::vector<std::string>{"FileChooser.OpenFile directory"});

  ASSERT_EQ(click("[aria-label=\"Folder tree\"] button", "src"), json(true));
  ASSERT_TRUE(page_shows(row_exists("app.ts")));
  for (const char* entry : {"app.ts", "src", "notes.txt"}) {
    ASSERT_EQ(click("[aria-label=\"Folder tree\"] button", entry, "contextmenu"), json(true));
    ASSERT_TRUE(page_shows("document.querySelector('[role=menu]') !== null"));
    ASSERT_EQ(click("[role=menuitem]", "Reveal in Finder"), json(true));
    ASSERT_TRUE(page_shows("document.querySelector('[role=menu]') === null"));
  }
  ASSERT_TRUE(wait_until([&] { return opened().size() >= 3; }, kLimit)) << driver->run(
      "return [...document.querySelectorAll('[data-sonner-toast]')].map((t) => t.textContent);");
  // Each launch is its own process; their order is not the clicks' order.
  auto seen = opened();
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{project.string(), project.string(),
                                            (project / "src").string()}));
}

}  // namespace
}  // namespace velmora::testing
