/*
 * Answers from constants alone: capture fails with a fixed text, and setting an icon stores
 * nothing.
 */
#include "screen_commands.hpp"

namespace velmora::screen {

fw::Result<std::string> capture_screen(const std::string&) {
  return fw::fail(std::string(kCaptureRefusal));
}

void set_dock_icon(const std::string&) {}

std::string get_dock_icon() {
  return std::string(kDockIcon);
}

}  // namespace velmora::screen
