// What the desktop tests share about the shell they start.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "temp_dir.hpp"

namespace velmora::testing {

inline constexpr std::string_view kMainPage = "velmora-app://localhost/";
inline constexpr std::string_view kLoadingPage = "velmora-app://localhost/loading";

inline std::string shell_binary() {
  return std::string(VELMORA_BIN_DIR) + "/Velmora";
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
