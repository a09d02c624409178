#pragma once

#include <string_view>

namespace velmora {

inline constexpr int kFatalExitStatus = 101;

// A start-up failure that ends the program: "message: cause" (or the message alone) on
// standard error, then exit status 101. No window stays; the sidecar dies with the shell.
[[noreturn]] void fatal_startup(std::string_view message, std::string_view cause = {});

}  // namespace velmora
