// What the desktop tests share about the shell they start.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "temp_dir.hpp"
#include "webdriver.hpp"

namespace velmora::testing {

inline constexpr std::string_view kMainPage = "velmora-app://localhost/";
inline constexpr std::string_view kLoadingPage = "velmora-app://localhost/loading";

inline std::string shell_binary() {
  return std::string(VELMORA_BIN_DIR) + "/Velmora";
}

// A shell of its own below `root`: home, settings and data folders, automation allowed.
inline Environment desktop_environment(const std::filesystem::path& root) {
  return {{"HOME", (root / "home").string()},
          {"XDG_CONFIG_HOME", (root / "config").string()},
          {"XDG_DATA_HOME", (root / "data").string()},
          {"VELMORA_TEST_AUTOMATION", "1"},
          {"NO_COLOR", "1"}};
}

// The marker of a test's own processes: its HOME in their environment.
inline std::string home_marker(const std::filesystem::path& root) {
  return "HOME=" + (root / "home").string();
}

// Processes whose environment holds `marker`, optionally of one program.
inline std::vector<pid_t> processes_with(const std::string& marker,
                                         const std::string& program = {}) {
  namespace fs = std::filesystem;
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "environ", std::ios::binary);
    std::string environ{std::istreambuf_iterator<char>(in), {}};
    if (environ.find(marker + '\0') == std::string::npos) continue;
    if (!program.empty()) {
      std::error_code ec;
      auto exe = fs::read_symlink(entry.path() / "exe", ec);
      if (ec || exe.filename() != program) continue;
    }
    found.push_back(std::stoi(name));
  }
  return found;
}

// Ends every process of a test. The shell can outlive the driver's session, and the next
// test's start would find it on the session bus and hand over to it.
inline void end_processes_with(const std::string& marker) {
  for (pid_t pid : processes_with(marker)) ::kill(pid, SIGTERM);
  if (!wait_until([&] { return processes_with(marker).empty(); }, std::chrono::seconds(15))) {
    for (pid_t pid : processes_with(marker)) ::kill(pid, SIGKILL);
  }
}

// The shell copied into `folder` beside a sidecar stand-in: `script` runs first and then
// hands over to the real sidecar with the shell's arguments. Returns the copy's path.
inline std::filesystem::path shell_beside_sidecar(const std::filesystem::path& folder,
                                                  const std::string& script) {
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(shell_binary(), folder / "Velmora");
  write_script(folder / "velmora-cli",
               script + "exec '" + std::string(VELMORA_BIN_DIR) + "/velmora-cli' \"$@\"\n");
  return folder / "Velmora";
}

}  // namespace velmora::testing
