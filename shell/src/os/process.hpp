// Running a program by argument list and collecting what it prints; never through a shell.
#pragma once

#include "platform.hpp"

namespace velmora::os {

// posix_spawnp with standard input from /dev/null and both outputs read to their end. A
// program killed by a signal reports 128 plus the signal's number, as shells do.
fw::Result<CommandOutput> run_captured(const std::vector<std::string>& argv);

// Starts a program detached (GLib's double fork, so no zombie is left behind); the error is
// GLib's description of what failed.
fw::Result<void> spawn_detached(const std::vector<std::string>& argv,
                                const std::optional<std::string>& working_directory);

}  // namespace velmora::os
