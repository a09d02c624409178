// What the page asks of the desktop in the real shell: its alert, confirm and prompt boxes are
// the program's own dialogs, answered from the keyboard as a user would, and a right click
// opens no browser menu, only a text field's editing menu.
#include <gtest/gtest.h>

#include "support/desktop_shell.hpp"
#include "support/temp_dir.hpp"
#include "support/webdriver.hpp"
#include "support/x_keyboard.hpp"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class DesktopShellPageUi : public DesktopPageTest {};

TEST_F(DesktopShellPageUi, AlertConfirmAndPromptAreTheProgramsOwnDialogs) {
  XKeyboard keyboard;
  ASSERT_TRUE(keyboard.ok()) << "no X display with the XTEST extension";
  ASSERT_TRUE(open_main_page());

  struct Case {
    const char* call;   // what the page runs
    const char* typed;  // typed into the dialog before Return
    json answer;        // what the page gets back
  };
  const Case cases[] = {
      {"confirm('Wirklich löschen?')", "", true},
      {"prompt('Name?', 'alt')", "neu", "altneu"},
      {"alert('Gespeichert') ?? 'closed'", "", "closed"},
  };
  for (const auto& item : cases) {
    auto before = keyboard.windows();
    driver->run(std::string("window.__answer = 'waiting'; setTimeout(() => { window.__answer = ") +
                item.call + "; }); return null;");
    ASSERT_TRUE(keyboard.focus_new_window(before, kLimit)) << item.call << ": no dialog window";
    EXPECT_EQ(keyboard.title(keyboard.focused()), "Velmora") << item.call;
    // The prompt's field holds its default text with the caret at its end.
    if (*item.typed != '\0') {
      keyboard.press("End");
      keyboard.type(item.typed);
    }
    keyboard.press("Return");
    EXPECT_TRUE(page_shows("window.__answer === " + item.answer.dump())) << item.call;
  }
}

// WebKit's menu is a pop-up window of its own, which the driver does not see: the test finds it
// on the X server and chooses from it by its entries' keys.
TEST_F(DesktopShellPageUi, RightClickOpensOnlyTheEditMenuOfATextField) {
  XKeyboard keyboard;
  ASSERT_TRUE(keyboard.ok()) << "no X display with the XTEST extension";
  ASSERT_TRUE(open_main_page());
  ASSERT_TRUE(
      page_shows("[...document.querySelectorAll('button')].some((b) => "
                 "b.textContent.trim() === 'Später')"));
  driver->run(
      "[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === "
      "'Später').click(); return null;");
  ASSERT_TRUE(page_shows("document.querySelector('[role=dialog]') === null"));
  driver->run(R"(
    window.dispatchEvent(new CustomEvent("menu-trigger", {detail: "session.new"}));
    return null;)");
  const std::string field = "document.querySelector('[data-component=prompt-input]')";
  ASSERT_TRUE(page_shows(field + " !== null"));
  ASSERT_TRUE(keyboard.focus_window_named("Velmora Command Center", kLimit));

  // Where the page lies on the screen: a mouse event carries both positions.
  driver->run(R"(
    window.__menus = [];
    addEventListener("mousemove", (e) => { window.__offset = [e.screenX - e.clientX,
                                                              e.screenY - e.clientY]; });
    addEventListener("contextmenu", (e) => {
      window.__menus.push([e.target.tagName, e.defaultPrevented]);
    });
    return null;)");
  keyboard.move(200, 200);
  keyboard.move(210, 210);
  ASSERT_TRUE(page_shows("window.__offset !== undefined"));
  const json offset = driver->run("return window.__offset;");
  auto on_screen = [&](const std::string& point) {
    const json at = driver->run("return " + point + ";");
    return std::pair<int, int>{at[0].get<int>() + offset[0].get<int>(),
                               at[1].get<int>() + offset[1].get<int>()};
  };
  // Empty space of the thread above the composer, and the middle of the composer's field.
  const std::string box = field + ".getBoundingClientRect()";
  auto empty = on_screen("[" + box + ".x + " + box + ".width / 2, " + box + ".y - 120]");
  auto text =
      on_screen("[" + box + ".x + " + box + ".width / 2, " + box + ".y + " + box + ".height / 2]");

  keyboard.click(empty.first, empty.second, 3);
  ASSERT_TRUE(page_shows("window.__menus.length === 1"));
  // The page left the event to WebKit, on no field or link: WebKit's own menu would show here.
  const json first = driver->run("return window.__menus[0];");
  EXPECT_EQ(first[1], json(false));
  for (const char* tag : {"INPUT", "TEXTAREA", "SELECT", "A", "IMG"}) EXPECT_NE(first[0], tag);
  EXPECT_TRUE(keyboard.popups().empty()) << "a menu opened on empty space";

  driver->run(field + ".focus(); return null;");
  keyboard.type("hello world");
  ASSERT_TRUE(page_shows(field + ".value === 'hello world'"));
  keyboard.click(text.first, text.second, 3);
  ASSERT_TRUE(page_shows("window.__menus.length === 2"));
  EXPECT_EQ(driver->run("return window.__menus[1];"), json::array({"TEXTAREA", false}));
  // One menu, the field's; an earlier one would have taken this click and closed.
  ASSERT_TRUE(wait_until([&] { return keyboard.popups().size() == 1; }, kLimit));
  // "Select _All" by its key selects the field's text and closes the menu.
  keyboard.press("a");
  EXPECT_TRUE(page_shows(field + ".selectionStart === 0 && " + field + ".selectionEnd === 11"));
  EXPECT_TRUE(wait_until([&] { return keyboard.popups().empty(); }, kLimit));
}

}  // namespace
}  // namespace velmora::testing
