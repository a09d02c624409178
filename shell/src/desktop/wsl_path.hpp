// Converting a path between its Windows and Linux forms with `wslpath` inside WSL.
#pragma once

#include <optional>
#include <string>

#include "framework/result.hpp"
#include "lib/settings_commands.hpp"
#include "os/platform.hpp"

namespace velmora::desktop {

// "-w" for the Windows form, "-u" for the Linux form (also without a mode). A path beginning
// with "~" is taken below the Linux user's home folder. Errors: "Failed to run wslpath: {}",
// what the tool wrote to standard error, or "wslpath failed".
fw::Result<std::string> wsl_path(const std::string& path, std::optional<WslPathMode> mode,
                                 os::ProgramLauncher& launcher);

// The argument list `wsl` is started with.
std::vector<std::string> wsl_path_arguments(const std::string& path,
                                            std::optional<WslPathMode> mode);

}  // namespace velmora::desktop
