#pragma once

#include <string_view>

#include "framework/result.hpp"

namespace velmora::fw {
class Desktop;
struct Scope;
}  // namespace velmora::fw

namespace velmora::fw::plugins {

// Whether `url` matches the opener's scope ({"url": pattern} entries, "*" any text).
bool url_in_scope(const Scope* scope, std::string_view url);
// Opens `url` with the system's handler when the permission set's opener scope allows it;
// else "Not allowed to open url {url}".
Result<void> open_url_in_scope(Desktop& desktop, std::string_view url);

}  // namespace velmora::fw::plugins
