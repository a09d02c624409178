// The application commands: whether an application can be found, where its executable is,
// and opening a path with the desktop's default action or a named application.
#pragma once

#include <optional>
#include <string>

#include "framework/result.hpp"
#include "os/platform.hpp"

namespace velmora::desktop {

bool check_app_exists(const std::string& app_name, const os::Platform& platform);
std::optional<std::string> resolve_app_path(const std::string& app_name,
                                            const os::Platform& platform);

// Without an application the opener shows the path with its default action. With one, the
// program is the executable found for it, else the name as given; PowerShell is instead
// started in the path's folder. Errors: "Failed to open path: {}",
// "Failed to start PowerShell: {}", "Failed to determine current directory: {}".
fw::Result<void> open_path(const std::string& path, const std::optional<std::string>& app_name,
                           const os::Platform& platform);

}  // namespace velmora::desktop
