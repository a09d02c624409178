// The framework's page scripts, embedded from their own files at build time.
#pragma once

#include <string>
#include <string_view>

namespace velmora::fw {

// bridge.js: window.__VELMORA_INTERNALS__ (see BRIDGE.md).
std::string_view bridge_script();
// plugins/opener.js: hands clicked external links to the opener.
std::string_view opener_script();
// plugins/decorations.js: the overlay title bar of windows that ask for one.
std::string_view decorations_script();
// Tells the bridge which window it runs in.
std::string window_label_script(std::string_view label);
// Marks a window whose title bar the page draws.
std::string_view overlay_titlebar_script();

}  // namespace velmora::fw
