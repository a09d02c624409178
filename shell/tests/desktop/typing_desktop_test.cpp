// Typing into the real shell as a user types, a key every 10 ms through the X server, while
// the page's endless motion runs: every character arrives, in the composer and in a field of
// the settings dialog.
#include <gtest/gtest.h>

#include "support/desktop_shell.hpp"
#include "support/temp_dir.hpp"
#include "support/webdriver.hpp"
#include "support/x_keyboard.hpp"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using std::chrono::milliseconds;

// 200 characters with and without Shift; none of them opens a menu or sends the prompt.
std::string typed_text() {
  std::string text;
  while (text.size() < 200) text += "The Quick Brown Fox jumps over 13 lazy Dogs, again. ";
  text.resize(200);
  return text;
}

class DesktopShellTyping : public DesktopPageTest {
 protected:
  void click_button(const std::string& text) {
    driver->run("[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === " +
                json(text).dump() + ").click(); return null;");
  }

  // Focuses the field, types into it as a user would and answers what the field then holds.
  std::string type_into(XKeyboard& keyboard, const std::string& selector) {
    std::string field = "document.querySelector(" + json(selector).dump() + ")";
    driver->run(field + ".focus(); return null;");
    EXPECT_TRUE(page_shows("document.activeElement === " + field)) << selector;
    keyboard.type(typed_text(), milliseconds(10));
    const std::string value = "return " + field + ".value;";
    // Keys are queued, not lost, while a busy machine keeps the shell from reading them.
    wait_until([&] { return driver->run(value) == json(typed_text()); }, kLimit);
    auto answer = driver->run(value);
    return answer.is_string() ? answer.get<std::string>() : answer.dump();
  }
};

TEST_F(DesktopShellTyping, EveryKeyTypedTenMillisecondsApartReachesTheComposerAndSettings) {
  XKeyboard keyboard;
  if (!keyboard.ok()) GTEST_SKIP() << "no X display with XTEST";
  ASSERT_TRUE(open_main_page());
  // The first start's set-up is left for later; its dialog would hold the focus.
  ASSERT_TRUE(
      page_shows("[...document.querySelectorAll('button')].some((b) => "
                 "b.textContent.trim() === 'Später')"));
  click_button("Später");
  ASSERT_TRUE(page_shows("document.querySelector('[role=dialog]') === null"));
  driver->run(R"(
    window.dispatchEvent(new CustomEvent("menu-trigger", {detail: "session.new"}));
    return null;)");
  ASSERT_TRUE(page_shows("document.querySelector('[data-component=prompt-input]') !== null"));
  ASSERT_TRUE(keyboard.focus_window_named("Velmora Command Center", milliseconds(10000)));

  EXPECT_EQ(type_into(keyboard, "[data-component=prompt-input]"), typed_text());

  driver->run(R"(window.dispatchEvent(new CustomEvent("settings.open")); return null;)");
  ASSERT_TRUE(
      page_shows("document.querySelector('[aria-label=\"Settings navigation\"]') !== null"));
  driver->run(R"(
    [...document.querySelectorAll('[aria-label="Settings navigation"] button')]
        .find((b) => b.textContent.trim() === "MCP").click();
    return null;)");
  ASSERT_TRUE(
      page_shows("[...document.querySelectorAll('button')].some((b) => "
                 "b.textContent.trim() === 'Add Server')"));
  click_button("Add Server");
  ASSERT_TRUE(page_shows("document.getElementById('velmora-mcp-name') !== null"));

  EXPECT_EQ(type_into(keyboard, "#velmora-mcp-name"), typed_text());
}

}  // namespace
}  // namespace velmora::testing
