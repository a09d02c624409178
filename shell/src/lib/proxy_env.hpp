#pragma once

#include <string>
#include <string_view>

namespace velmora {

// The loopback entries every proxy-bypass list must hold, in this order.
inline constexpr std::string_view kLoopbackHosts[] = {"127.0.0.1", "localhost", "::1"};

// The normalised list: entries trimmed, blanks dropped, missing loopback entries appended.
std::string with_loopback_hosts(std::string_view list);
// Rewrites the variable `name` to with_loopback_hosts(its value); an unset or non-UTF-8
// value counts as empty.
void ensure_loopback_no_proxy(const char* name);

}  // namespace velmora
