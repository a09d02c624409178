// What the page asks of the desktop in the real shell: its alert, confirm and prompt boxes are
// the program's own dialogs, answered from the keyboard as a user would.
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
  driver.emplace(shell_binary(), std::vector<std::string>{"--automation"}, environment,
                 root.path());
  ASSERT_TRUE(driver->switch_to_page(std::string(kMainPage), true));
  ASSERT_TRUE(page_shows("document.getElementById('main-layout') !== null"));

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

}  // namespace
}  // namespace velmora::testing
