// Screen capture and the dock icon: desktop features this platform does not have. Each
// answers at once and touches nothing.
#pragma once

#include <string>
#include <string_view>

#include "framework/result.hpp"

namespace velmora::screen {

// The screen-capture panel recognises the refusal by "only supported on macOS".
inline constexpr std::string_view kCaptureRefusal = "Screen capture is only supported on macOS";
inline constexpr std::string_view kDockIcon = "rings";

// Refused for every mode.
fw::Result<std::string> capture_screen(const std::string& mode);
// Has no effect.
void set_dock_icon(const std::string& icon);
// Always "rings", whatever was set.
std::string get_dock_icon();

}  // namespace velmora::screen
