// The folders clients name for sessions: checked and put in one form before they are stored or
// compared, so that a session stays with the folder it was made in.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sidecar {

// The canonical path of an existing folder (absolute, symbolic links and "." or ".." resolved);
// nullopt for a relative path, a path that is not an existing folder, or one holding a NUL.
std::optional<std::string> canonical_folder(std::string_view path);

// The form a directory filter is compared in: canonical when the folder exists, else the path
// as given without trailing slashes.
std::string folder_key(std::string_view path);

}  // namespace sidecar
