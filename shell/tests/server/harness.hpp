// What the supervision tests share: an application with its events mounted, the stub sidecar
// in the sidecar's place, captured log lines, and waits on conditions with generous limits.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/app.hpp"
#include "lib/typed_events.hpp"
#include "logging/logger.hpp"
#include "server/sidecar.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace velmora::testing {

using namespace std::chrono_literals;

inline constexpr auto kPatience = 20s;

// Polls `condition` until it holds or `limit` passes.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = kPatience) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// A process that exists and is not a zombie.
inline bool process_running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return false;
  auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return false;
  char state = text[close + 2];
  return state != 'Z' && state != 'X';
}

// Log lines as the outputs write them, collected from any thread.
class LogLines {
 public:
  LogLines()
      : capture_([this](const std::string& line) {
          std::lock_guard lock(mutex_);
          lines_.push_back(line);
        }) {}

  std::vector<std::string> all() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // Index of the first line containing `text`, or nullopt.
  std::optional<std::size_t> find(const std::string& text) const {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      if (lines_[i].find(text) != std::string::npos) return i;
    }
    return std::nullopt;
  }
  std::size_t count(const std::string& text) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& line : lines_) n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
  }
  bool wait_for(const std::string& text, std::chrono::milliseconds limit = kPatience) const {
    return eventually([&] { return find(text).has_value(); }, limit);
  }
  // The lines containing `text`, for messages.
  std::string dump() const {
    std::string out;
    for (const auto& line : all()) out += line;
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  logging::ScopedCapture capture_;
};

// What the stub reported: "pid N", "arg X", "env NAME=VALUE", "child N", "request ...".
inline std::vector<std::string> read_report(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

inline std::optional<pid_t> reported_pid(const std::filesystem::path& path,
                                         const std::string& key) {
  for (const auto& line : read_report(path)) {
    if (line.rfind(key + " ", 0) == 0)
      return static_cast<pid_t>(std::stol(line.substr(key.size() + 1)));
  }
  return std::nullopt;
}

inline std::string stub_sidecar_path() {
  return std::string(VELMORA_FIXTURES_DIR) + "/stub_sidecar";
}

// An application whose sidecar is the stub, in a home of its own.
class SidecarTest : public ::testing::Test {
 protected:
  TempDir home;
  ScopedEnv home_env{"HOME", home.path().string()};
  ScopedEnv data_env{"XDG_DATA_HOME", (home / "data").string()};
  ScopedEnv config_env{"XDG_CONFIG_HOME", (home / "config").string()};
  ScopedEnv script_env{"STUB_SIDECAR_SCRIPT", (home / "script").string()};
  ScopedEnv report_env{"STUB_SIDECAR_REPORT", (home / "report").string()};
  LogLines logs;
  fw::AppHandle app = make_app();

  static fw::AppHandle make_app() {
    auto made = fw::App::create({"Velmora", "com.velmora.center", "4.0.4"}, 4);
    mount_events(*made, make_event_registry());
    made->state().manage(std::make_shared<server::SidecarProgramOverride>(
        server::SidecarProgramOverride{stub_sidecar_path()}));
    return made;
  }

  void script(const std::vector<std::string>& steps) {
    std::string text;
    for (const auto& step : steps) text += step + "\n";
    write_file(home / "script", text);
  }

  std::filesystem::path report_path() const { return home / "report"; }

  std::optional<pid_t> sidecar_pid() {
    std::optional<pid_t> pid;
    eventually([&] { return (pid = reported_pid(report_path(), "pid")).has_value(); });
    return pid;
  }

  std::vector<std::string> report() const { return read_report(report_path()); }

  void TearDown() override {
    // Every sidecar a test started is gone before the next test. A pid the stub reported may
    // have ended and been given to another test's program since: only the test's own, known by
    // its home in their environment, are killed.
    auto own = processes_with("HOME=" + home.path().string());
    for (const auto& line : report()) {
      if (line.rfind("pid ", 0) == 0 || line.rfind("child ", 0) == 0) {
        pid_t pid = static_cast<pid_t>(std::stol(line.substr(line.find(' ') + 1)));
        if (std::find(own.begin(), own.end(), pid) != own.end()) ::kill(pid, SIGKILL);
      }
    }
  }
};

}  // namespace velmora::testing

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

namespace velmora::testing {

// Runs `task` on a strand of the application's run time and waits for its result.
template <class T>
T run_task(fw::App& app, boost::asio::awaitable<T> task,
           std::chrono::milliseconds limit = kPatience) {
  auto done = boost::asio::co_spawn(boost::asio::make_strand(app.runtime().executor()),
                                    std::move(task), boost::asio::use_future);
  if (done.wait_for(limit) != std::future_status::ready) {
    throw std::runtime_error("the task did not finish in time");
  }
  return done.get();
}

}  // namespace velmora::testing
