// What the desktop tests share about the shell they start.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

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
