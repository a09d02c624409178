#pragma once

#include <filesystem>
#include <optional>

namespace sidecar {

// $XDG_DATA_HOME when set and not empty, else ~/.local/share; nullopt without a home folder.
std::optional<std::filesystem::path> data_home();

// $HOME when set and not empty, else the password database's entry.
std::optional<std::filesystem::path> home_folder();

}  // namespace sidecar
