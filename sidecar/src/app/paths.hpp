#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>

namespace sidecar {

// $XDG_DATA_HOME when set and not empty, else ~/.local/share; nullopt without a home folder.
std::optional<std::filesystem::path> data_home();

// $HOME when set and not empty, else the password database's entry.
std::optional<std::filesystem::path> home_folder();

// The sidecar keeps its own files private (umask 077); files it makes in the user's folders
// follow the mask it was started with instead, as the user's other programs do.
void remember_user_umask(mode_t mask);
// `mode` (0666 for a file, 0777 for a folder) under the user's mask.
mode_t user_mode(mode_t mode);

}  // namespace sidecar
