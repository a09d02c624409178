/*
 * Finds the per-user folders and closes one to other users. Both XDG lookups share one path: an
 * absolute environment value wins, otherwise the home folder plus a fixed tail. The AppPaths
 * methods append the identifier to those results, and app_log_dir adds one more level. They only
 * compute paths and create nothing; make_private_folder does that. A failed home lookup travels up
 * unchanged as the error of the outermost call.
 */
#include "paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace velmora::fw {
namespace fs = std::filesystem;

Result<fs::path> home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return fs::path(home);
  }
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system names no limit, so a fixed size stands in.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A missing user is not an error for getpwuid_r: it returns 0 and leaves `found` null, so both
  // are checked.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return fs::path(found->pw_dir);
  }
  return fail("home directory not found");
}

Result<void> make_private_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail("cannot create " + folder.string() + ": " + ec.message());
  constexpr auto kOthers = fs::perms::group_all | fs::perms::others_all;
  // Only these bits are taken away: mode 0755 becomes 0700.
  fs::permissions(folder, kOthers, fs::perm_options::remove, ec);
  if (ec) return fail("cannot restrict " + folder.string() + ": " + ec.message());
  // What an earlier run left readable inside is closed too; links are not followed.
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    // Changing permissions through a link would alter its target, which may lie outside the
    // folder.
    if (it->is_symlink(ec)) continue;
    fs::permissions(it->path(), kOthers, fs::perm_options::remove, ec);
    ec.clear();
  }
  return {};
}

namespace {

Result<fs::path> xdg_dir(const char* variable, const char* fallback_below_home) {
  if (const char* value = std::getenv(variable); value != nullptr && *value == '/') {
    return fs::path(value);
  }
  auto home = home_dir();
  if (!home) return home.error();
  return *home / fallback_below_home;
}

}  // namespace

Result<fs::path> data_home() {
  return xdg_dir("XDG_DATA_HOME", ".local/share");
}
Result<fs::path> config_home() {
  return xdg_dir("XDG_CONFIG_HOME", ".config");
}

Result<fs::path> AppPaths::app_data_dir() const {
  auto base = config_home();
  if (!base) return base.error();
  return *base / identifier_;
}

Result<fs::path> AppPaths::app_config_dir() const {
  return app_data_dir();
}

Result<fs::path> AppPaths::app_local_data_dir() const {
  auto base = data_home();
  if (!base) return base.error();
  return *base / identifier_;
}

Result<fs::path> AppPaths::app_log_dir() const {
  auto base = app_local_data_dir();
  if (!base) return base.error();
  return *base / "logs";
}

}  // namespace velmora::fw
