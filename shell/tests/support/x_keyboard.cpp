/*
 * Speaks to the X server through Xlib to list windows, move the input focus and fake key and
 * button events with XTEST. One connection, opened by the constructor and closed by the
 * destructor, is shared by the whole class, and the methods use it without testing it, so a caller
 * checks `ok()` first. Windows are found by polling the root's children until a deadline. Input
 * goes through `tap` for keys and `move` for the pointer, and each of these ends in XSync, so the
 * server has processed the events when the call returns.
 */
#include "x_keyboard.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <stdexcept>
#include <thread>
#include <vector>

namespace velmora::testing {

XKeyboard::XKeyboard() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return;
  int event = 0;
  int error = 0;
  int major = 0;
  int minor = 0;
  // The connection is stored after this check, so a server without XTEST leaves `display_` null,
  // just as a missing display does.
  if (!XTestQueryExtension(display, &event, &error, &major, &minor)) {
    XCloseDisplay(display);
    return;
  }
  display_ = display;
}

XKeyboard::~XKeyboard() {
  if (display_ != nullptr) XCloseDisplay(display_);
}

namespace {

// The root's viewable children that `keep` takes: without a window manager, every window shown.
template <typename Keep>
std::vector<unsigned long> shown_windows(Display* display, Keep keep) {
  std::vector<unsigned long> found;
  Window root = DefaultRootWindow(display);
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  // XQueryTree fills `children` with an array that Xlib allocates, which is why it is freed below;
  // it may be null when the root has no children.
  if (XQueryTree(display, root, &root, &parent, &children, &count) == 0) return found;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes attributes;
    // A window can vanish between the query and this call; a zero result then leaves `attributes`
    // unfilled, so it is tested before they are read.
    if (XGetWindowAttributes(display, children[i], &attributes) != 0 &&
        attributes.map_state == IsViewable && keep(attributes)) {
      found.push_back(children[i]);
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

}  // namespace

std::vector<unsigned long> XKeyboard::windows() {
  // The top-level windows.
  return shown_windows(display_, [](const XWindowAttributes& attributes) {
    return attributes.override_redirect == False && attributes.c_class == InputOutput;
  });
}

std::vector<unsigned long> XKeyboard::popups() {
  // GTK keeps small helper windows off the screen (at negative positions); they are no popup.
  return shown_windows(display_, [](const XWindowAttributes& attributes) {
    // A popup counts as soon as part of it reaches past the left and top edges: x = -10 with width
    // 200 gives 190 and is kept, x = -100 with width 50 gives -50 and is not.
    return attributes.override_redirect == True && attributes.x + attributes.width > 0 &&
           attributes.y + attributes.height > 0;
  });
}

bool XKeyboard::focus_new_window(const std::vector<unsigned long>& before,
                                 std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    for (unsigned long window : windows()) {
      // Windows in `before` are skipped, so the caller takes that list with `windows()` before the
      // action that opens the new one.
      if (std::find(before.begin(), before.end(), window) != before.end()) continue;
      XRaiseWindow(display_, window);
      XSetInputFocus(display_, window, RevertToParent, CurrentTime);
      XSync(display_, False);
      Window focused = 0;
      int revert = 0;
      // The focus is read back because the request may not have taken effect; if another window
      // holds it, the loop tries again until the deadline.
      XGetInputFocus(display_, &focused, &revert);
      if (focused == window) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

unsigned long XKeyboard::focused() {
  Window window = 0;
  int revert = 0;
  XGetInputFocus(display_, &window, &revert);
  return window;
}

std::string XKeyboard::title(unsigned long window) {
  // GTK names its windows in UTF-8 under _NET_WM_NAME.
  Atom name = XInternAtom(display_, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long left = 0;
  unsigned char* data = nullptr;
  std::string out;
  // The length counts 32-bit units, so up to 4096 bytes of title are read. For UTF8_STRING the
  // items are bytes, which makes `count` the string's length.
  if (XGetWindowProperty(display_, window, name, 0, 1024, False, utf8, &type, &format, &count,
                         &left, &data) == Success &&
      data != nullptr) {
    out.assign(reinterpret_cast<char*>(data), count);
  }
  if (data != nullptr) XFree(data);
  return out;
}

// Compares the whole title, as XFetchName reads it from WM_NAME, not the _NET_WM_NAME that `title`
// reads. Unlike `focus_new_window`, it returns true once the focus was requested, without reading
// it back.
bool XKeyboard::focus_window_named(std::string_view title, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    for (unsigned long window : windows()) {
      char* name = nullptr;
      bool named = XFetchName(display_, window, &name) != 0 && name != nullptr && title == name;
      if (name != nullptr) XFree(name);
      if (!named) continue;
      XRaiseWindow(display_, window);
      XSetInputFocus(display_, window, RevertToParent, CurrentTime);
      XSync(display_, False);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

void XKeyboard::move(int x, int y) {
  XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
  XSync(display_, False);
}

void XKeyboard::click(int x, int y, unsigned button) {
  move(x, y);
  // The web view reads the motion (entering, hovering) before the press.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  XTestFakeButtonEvent(display_, button, True, CurrentTime);
  XTestFakeButtonEvent(display_, button, False, CurrentTime);
  XSync(display_, False);
}

// Modifiers go down before the key and come up after it, in reverse order, so none stays held for
// the next tap.
void XKeyboard::tap(unsigned keycode, bool shift, bool control) {
  unsigned shift_code = XKeysymToKeycode(display_, XK_Shift_L);
  unsigned control_code = XKeysymToKeycode(display_, XK_Control_L);
  if (control) XTestFakeKeyEvent(display_, control_code, True, CurrentTime);
  if (shift) XTestFakeKeyEvent(display_, shift_code, True, CurrentTime);
  XTestFakeKeyEvent(display_, keycode, True, CurrentTime);
  XTestFakeKeyEvent(display_, keycode, False, CurrentTime);
  if (shift) XTestFakeKeyEvent(display_, shift_code, False, CurrentTime);
  if (control) XTestFakeKeyEvent(display_, control_code, False, CurrentTime);
  XSync(display_, False);
}

void XKeyboard::press(std::string_view keysym, bool control) {
  KeySym sym = XStringToKeysym(std::string(keysym).c_str());
  // An unknown name gives NoSymbol and a keysym absent from the keymap gives keycode 0; both end
  // in the exception before any key is sent.
  unsigned code = sym == NoSymbol ? 0 : XKeysymToKeycode(display_, sym);
  if (code == 0) throw std::runtime_error("no key for " + std::string(keysym));
  tap(code, false, control);
}

void XKeyboard::type(std::string_view text, std::chrono::milliseconds gap) {
  for (char c : text) {
    if (gap.count() > 0) std::this_thread::sleep_for(gap);
    // A printable ASCII character's keysym is its code.
    auto sym = static_cast<KeySym>(static_cast<unsigned char>(c));
    unsigned code = XKeysymToKeycode(display_, sym);
    // Newlines, tabs and the bytes of non-ASCII characters are refused here. The characters before
    // the refused one have been typed by then.
    if (code == 0 || c < 0x20 || c > 0x7e) {
      throw std::runtime_error(std::string("no key for the character ") + c);
    }
    // Index 0, 0 is the key's symbol without Shift. On a US keymap "A" shares its key with "a",
    // which differs from `sym`, so Shift is held; for "a" the two match.
    bool shift = XkbKeycodeToKeysym(display_, static_cast<KeyCode>(code), 0, 0) != sym;
    tap(code, shift, false);
  }
}

}  // namespace velmora::testing
