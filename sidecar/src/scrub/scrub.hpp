// Secret scrubbing for text that leaves the sidecar's hands: log lines, a command's output in
// a tool part, a provider's error text. Known secrets (the server password, provider keys) are
// replaced wherever they occur; anything shaped like a key or token is replaced as well.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sidecar::scrub {

inline constexpr std::string_view kMask = "[REDACTED]";

// `text` with every known secret and every key- or token-shaped word replaced by kMask.
// `known` adds secrets for this call to those registered with `add_known`.
std::string secrets(std::string_view text, const std::vector<std::string>& known = {});

// Registers a secret for the life of the process (thread-safe). Values shorter than
// 6 characters are ignored: masking them would mangle ordinary words.
void add_known(std::string secret);

// Registers the values of those of these environment variables that are set.
void add_known_from_environment(std::span<const std::string_view> names);

}  // namespace sidecar::scrub
