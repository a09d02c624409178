// Finding the executable that starts an application, from a name as a person writes it
// ("code", "Visual Studio Code", "notepad.exe") or a full path.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "os/platform.hpp"

namespace velmora::desktop {

// In order: an absolute path at which something exists; `where` for each candidate name, with
// shims and neighbouring executables around what it reports; the registered application
// paths. The first source that yields a path ends the search. Never fails: a source that
// errors counts as having found nothing. Blocks while `where` runs.
std::optional<std::string> find_app_executable(std::string_view name, const os::Platform& platform);

}  // namespace velmora::desktop
