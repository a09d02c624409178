#include "open.hpp"

#include "lookup.hpp"
#include "text/text.hpp"

namespace velmora::desktop {

namespace {

bool is_powershell(const std::string& program, const os::PathRules& paths) {
  auto name = paths.file_name(program);
  return name && text::is_valid_utf8(*name) &&
         (text::equals_ignore_ascii_case(*name, "powershell.exe") ||
          text::equals_ignore_ascii_case(*name, "powershell"));
}

// The path itself when it is a folder, else its parent, else the current folder. A single
// relative name has the empty text as its parent, which names no folder: it counts as none.
fw::Result<std::string> powershell_folder(const std::string& path, const os::Platform& platform) {
  if (platform.files->is_directory(path)) return path;
  auto parent = platform.paths.parent(path);
  if (parent && !parent->empty()) return std::string(*parent);
  auto current = platform.files->current_directory();
  if (!current) {
    return fw::fail("Failed to determine current directory: " + current.error().message);
  }
  return *current;
}

fw::Result<void> start_powershell(const std::string& path, const os::Platform& platform) {
  auto folder = powershell_folder(path, platform);
  if (!folder) return folder.error();
  // Started by its name, not the path the lookup found; the path itself is not passed on.
  auto started = platform.launcher->start_detached({{"powershell.exe", "-NoExit"}, *folder});
  if (!started) return fw::fail("Failed to start PowerShell: " + started.error().message);
  return {};
}

}  // namespace

bool check_app_exists(const std::string& app_name, const os::Platform& platform) {
  return find_app_executable(app_name, platform).has_value();
}

std::optional<std::string> resolve_app_path(const std::string& app_name,
                                            const os::Platform& platform) {
  return find_app_executable(app_name, platform);
}

fw::Result<void> open_path(const std::string& path, const std::optional<std::string>& app_name,
                           const os::Platform& platform) {
  std::optional<std::string> program;
  if (app_name) {
    program = find_app_executable(*app_name, platform).value_or(*app_name);
    if (is_powershell(*program, platform.paths)) return start_powershell(path, platform);
  }
  auto opened = platform.opener->open(path, program);
  if (!opened) return fw::fail("Failed to open path: " + opened.error().message);
  return {};
}

}  // namespace velmora::desktop
