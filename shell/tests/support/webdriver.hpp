// Drives the real shell's pages through WebKitGTK's WebDriver: the driver starts the shell
// (with automation allowed for the test) and runs scripts in the window a test chooses.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace velmora::testing {

using Environment = std::map<std::string, std::optional<std::string>>;

// A program running beside the test, its output in `log`; killed when this goes.
class BackgroundProcess {
 public:
  BackgroundProcess(const std::vector<std::string>& argv, const Environment& environment,
                    const std::filesystem::path& log);
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;
  pid_t pid() const { return pid_; }
  // The exit status once it has ended within `limit`, else nullopt.
  std::optional<int> wait(std::chrono::milliseconds limit);

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

int free_port();

// Polls `condition` until it holds or `limit` passes.
bool wait_until(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(30));

class WebDriver {
 public:
  // Starts the driver and a session whose browser is `binary` with `args`.
  WebDriver(const std::string& binary, const std::vector<std::string>& args,
            const Environment& environment, const std::filesystem::path& log_dir);
  ~WebDriver();

  std::vector<std::string> window_handles();
  void switch_to(const std::string& handle);
  std::string url();
  // Switches to the window whose page URL is `url` (or begins with it); false when none appears.
  bool switch_to_page(const std::string& url, bool exact,
                      std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Runs `body` as an async script: it gets `done` to call with its result.
  nlohmann::json run(const std::string& body);
  nlohmann::json set_window_rect(int x, int y, int width, int height);
  // Presses `key` (a character or a WebDriver key code) with Control held, as a user would.
  void press_with_control(const std::string& key);
  void end_session();

 private:
  nlohmann::json request(const std::string& method, const std::string& path,
                         const nlohmann::json& body = nullptr);

  int port_ = 0;
  std::optional<BackgroundProcess> driver_;
  std::string session_;
};

}  // namespace velmora::testing
