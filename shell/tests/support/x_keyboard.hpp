// A keyboard and a pointer at the X server the desktop tests run on: keys and clicks go through
// the XTEST extension to whichever window has the input focus or lies under the pointer, as a
// user's would, so a test can answer a native dialog of the shell (such as GTK's file chooser)
// or open its menus without any hook in the shell.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Xlib's connection type, whose header stays out of the tests that include this one.
struct _XDisplay;  // NOLINT(bugprone-reserved-identifier): Xlib's name

namespace velmora::testing {

class XKeyboard {
 public:
  // Connects to $DISPLAY; `ok()` is false without a display or the XTEST extension.
  XKeyboard();
  ~XKeyboard();
  XKeyboard(const XKeyboard&) = delete;
  XKeyboard& operator=(const XKeyboard&) = delete;

  bool ok() const { return display_ != nullptr; }

  // The viewable top-level windows (not menus or tooltips) by id.
  std::vector<unsigned long> windows();
  // The viewable pop-up windows on the screen (menus, tooltips) by id.
  std::vector<unsigned long> popups();
  // Waits for a viewable top-level window that is not among `before` and gives it the focus.
  bool focus_new_window(const std::vector<unsigned long>& before, std::chrono::milliseconds limit);
  // The window that has the input focus, and a window's title ("" when it has none).
  unsigned long focused();
  std::string title(unsigned long window);
  // Waits for a viewable top-level window with this title and gives it the focus.
  bool focus_window_named(std::string_view title, std::chrono::milliseconds limit);

  // One key by its keysym name ("Return", "l"), with Control held when `control`.
  void press(std::string_view keysym, bool control = false);
  // Moves the pointer to (x, y) of the screen, then presses and releases `button` there
  // (1 the left, 3 the right). A press without the move first would land wherever the pointer
  // was, and the web view takes a press only once the pointer has entered it.
  void click(int x, int y, unsigned button);
  void move(int x, int y);

  // Printable ASCII, one key after another (Shift where the keymap needs it), `gap` apart.
  void type(std::string_view text, std::chrono::milliseconds gap = std::chrono::milliseconds(0));

 private:
  void tap(unsigned keycode, bool shift, bool control);

  ::_XDisplay* display_ = nullptr;
};

}  // namespace velmora::testing
