// The framework's page scripts, embedded from their own files at build time.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmora::fw {

// bridge.js: window.__VELMORA_INTERNALS__ (see BRIDGE.md).
std::string_view bridge_script();
// api/framework.js: the framework's global interface object, window.__VELMORA_API__.
std::string_view framework_api_script();
// api/<plugin>.js: each plugin's face on that object (clipboard, deep link, dialog, HTTP,
// notification, opener, OS information, process, shell, settings store, updater, window
// state), in that order; each does nothing without the framework's object.
std::vector<std::string_view> plugin_api_scripts();
// plugins/opener.js: hands clicked external links to the opener.
std::string_view opener_script();
// plugins/decorations.js: the overlay title bar of windows that ask for one.
std::string_view decorations_script();
// file_input.js: remembers the file input the page last clicked, for the shell's file chooser.
std::string_view file_input_script();
// Tells the bridge which window it runs in.
std::string window_label_script(std::string_view label);
// Marks a window whose title bar the page draws.
std::string_view overlay_titlebar_script();

}  // namespace velmora::fw
