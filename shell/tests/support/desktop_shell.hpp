// What the desktop tests share about the shell they start.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "run_program.hpp"
#include "temp_dir.hpp"
#include "webdriver.hpp"

namespace velmora::testing {

inline constexpr std::string_view kMainPage = "velmora-app://localhost/";
inline constexpr std::string_view kLoadingPage = "velmora-app://localhost/loading";
// How long a step of a desktop test may take: the page, its sidecar and WebKit start slowly on
// a loaded machine.
inline constexpr auto kLimit = std::chrono::seconds(60);

inline std::string shell_binary() {
  return VELMORA_BIN_DIR "/Velmora";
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

// Ends every process of a test. The shell can outlive the driver's session, and the next
// test's start would find it on the session bus and hand over to it.
inline void end_processes_with(const std::string& marker) {
  for (pid_t pid : processes_with(marker)) ::kill(pid, SIGTERM);
  if (!wait_until([&] { return processes_with(marker).empty(); }, std::chrono::seconds(15))) {
    for (pid_t pid : processes_with(marker)) ::kill(pid, SIGKILL);
  }
}

// The shell copied into `folder` beside a sidecar stand-in and the guard: `script` runs first
// and then hands over to the real sidecar with the shell's arguments. Returns the copy's path.
inline std::filesystem::path shell_beside_sidecar(const std::filesystem::path& folder,
                                                  const std::string& script) {
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(shell_binary(), folder / "Velmora");
  std::filesystem::create_symlink(std::string(VELMORA_BIN_DIR) + "/velmora-guard",
                                  folder / "velmora-guard");
  write_script(folder / "velmora-cli",
               script + "exec '" + std::string(VELMORA_BIN_DIR) + "/velmora-cli' \"$@\"\n");
  return folder / "Velmora";
}

// A real shell in a home of its own, driven through its automation interface; whatever it
// started ends with the test.
class DesktopPageTest : public ::testing::Test {
 protected:
  TempDir root;
  Environment environment = desktop_environment(root.path());
  std::optional<WebDriver> driver;

  void SetUp() override {
    if (!std::filesystem::exists(shell_binary())) GTEST_SKIP() << "the shell is not built";
    std::filesystem::create_directories(root / "home");
  }

  void TearDown() override {
    driver.reset();
    end_processes_with(home_marker(root.path()));
  }

  // Starts the driven shell and waits for its main screen.
  bool open_main_page() {
    driver.emplace(shell_binary(), std::vector<std::string>{"--automation"}, environment,
                   root.path());
    return driver->switch_to_page(std::string(kMainPage), true) &&
           page_shows("document.getElementById('main-layout') !== null");
  }

  // Polls a script of the current page until it answers true.
  bool page_shows(const std::string& condition) {
    return wait_until(
        [&] { return driver->run("return " + condition + ";") == nlohmann::json(true); }, kLimit);
  }
};

}  // namespace velmora::testing
