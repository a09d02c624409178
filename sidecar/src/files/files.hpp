// The work behind the file routes. Every function takes the request's root and throws a
// Refusal for anything it will not do.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "files/paths.hpp"

namespace sidecar::files {

using json = nlohmann::json;

// Files larger than this are neither read nor written.
inline constexpr std::uintmax_t kLargestFile = 2'000'000;

// The folder's entries, not recursive: [{name, path, type, is_dir, size, extension}], folders
// first, then by name. `type` is "file", "directory", "symlink" (a link that leads nowhere
// inside the root) or "other"; a link that stays inside counts as what it leads to. Answered
// as JSON text, written straight from the sorted entries.
std::string list(const Root& root, const std::string& path);

// {path, content, size}: the text of a file of at most kLargestFile bytes without NUL bytes.
json read(const Root& root, const std::string& path);

// Replaces the file's content at once (a new file written beside it, then renamed over it),
// keeping its permissions; a link inside the root is written through. With `create`, the file
// must not exist yet and is never replaced.
void write(const Root& root, const std::string& path, const std::string& content, bool create);

void make_directory(const Root& root, const std::string& path);

// Moves the entry itself (a link stays a link); never replaces what is at `next`.
void rename(const Root& root, const std::string& path, const std::string& next);

// Removes a file, a link (not what it leads to) or an empty folder.
void remove(const Root& root, const std::string& path);

}  // namespace sidecar::files
