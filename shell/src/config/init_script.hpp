#pragma once

#include <string_view>

namespace velmora::config {

// The main window's initialisation script: announces the shell to the interface.
inline constexpr std::string_view kMainWindowInitScript =
    "window.__VELMORA__ ?\?= {};"
    "window.__VELMORA__.updaterEnabled = true;"
    "window.__VELMORA__.wsl = false;"
    "window.__VELMORA__.platform = \"desktop-command\";";

}  // namespace velmora::config
