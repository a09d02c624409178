/*
 * Finds the user's home and data folders from the environment, with the password database as
 * fallback, and holds the remembered umask in one atomic that user_mode() reads.
 */
#include "app/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace sidecar {

std::optional<std::filesystem::path> home_folder() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) {
    if (const passwd* entry = getpwuid(getuid())) home = entry->pw_dir;
  }
  if (!home || !*home) return std::nullopt;
  return std::filesystem::path(home);
}

std::optional<std::filesystem::path> data_home() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
    return std::filesystem::path(xdg);
  auto home = home_folder();
  if (!home) return std::nullopt;
  return *home / ".local" / "share";
}

namespace {
std::atomic<mode_t> user_umask{022};
}

void remember_user_umask(mode_t mask) {
  user_umask = mask & 0777;
}

mode_t user_mode(mode_t mode) {
  // With the initial mask 022, 0666 becomes 0644 and 0777 becomes 0755.
  return mode & ~user_umask.load();
}

}  // namespace sidecar
