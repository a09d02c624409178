// Reading executable paths out of command texts: registered application values, "%NAME%"
// environment references, and command shims (batch files that start another program).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "os/platform.hpp"

namespace velmora::desktop {

// Shims are a few lines; anything larger is not one and is not read whole.
inline constexpr std::size_t kShimSizeLimit = 1 << 20;

// The executable a command text names: a quoted path holding ".exe", else the text up to its
// first ".exe" (any case); none without ".exe". The file system is not consulted.
std::optional<std::string> extract_exe_path(std::string_view command);

// "%NAME%" replaced by the variable's value; "%%" gives "%"; unknown names and an unclosed
// reference stay as written. Values are not scanned again.
std::string expand_env_vars(std::string_view text, os::Environment& environment);

// The first existing executable the shim at `shim_path` names, with "%~dp0" taken as the
// shim's own folder; none when the shim cannot be read or names nothing that exists.
std::optional<std::string> resolve_cmd_shim(std::string_view shim_path,
                                            const os::Platform& platform);

}  // namespace velmora::desktop
