// The per-user folders named after the application identifier (XDG base directories).
#pragma once

#include <filesystem>
#include <string>

#include "result.hpp"

namespace velmora::fw {

// The user's profile folder: $HOME, else the password database's entry.
Result<std::filesystem::path> home_dir();
// $XDG_DATA_HOME when set and absolute, else ~/.local/share.
Result<std::filesystem::path> data_home();
// $XDG_CONFIG_HOME when set and absolute, else ~/.config.
Result<std::filesystem::path> config_home();

// Makes `folder` (and its parents) when missing and leaves it and everything in it to the user
// alone: no access for the group or others.
Result<void> make_private_folder(const std::filesystem::path& folder);

class AppPaths {
 public:
  explicit AppPaths(std::string identifier) : identifier_(std::move(identifier)) {}

  const std::string& identifier() const { return identifier_; }
  // Roaming data and configuration: <config home>/<identifier>.
  Result<std::filesystem::path> app_data_dir() const;
  Result<std::filesystem::path> app_config_dir() const;
  // Local data: <data home>/<identifier>; its "logs" folder holds the log files.
  Result<std::filesystem::path> app_local_data_dir() const;
  Result<std::filesystem::path> app_log_dir() const;

 private:
  std::string identifier_;
};

}  // namespace velmora::fw
