// The real velmora-cli, started the way the shell starts it, on a free loopback port with a
// temporary data folder; its outputs are drained by threads as they come.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace sidecar::testing {

// A fresh temporary folder, removed at the end.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::uint16_t free_port();

// A loopback port that refuses every connection while this lives: bound, never listening, so
// no other program can take it meanwhile.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// The first sanitizer report in a program's output, if any: what a sanitized build writes
// there (UndefinedBehaviorSanitizer beside AddressSanitizer always writes there).
std::optional<std::string> sanitizer_report(const std::string& output);

class SidecarProcess {
 public:
  struct Options {
    std::filesystem::path data_home;
    std::string password = "test-password";
    std::optional<std::uint16_t> port;  // a free one when absent
    std::string log_level = "WARN";
    std::vector<std::string> args;  // replaces the shell's command line when not empty
    std::map<std::string, std::optional<std::string>> env;  // nullopt removes
    bool read_stderr = true;  // false: nobody reads standard error, so its pipe fills up
    // The program's RLIMIT_NOFILE (soft, hard) when given, else this process's own.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> descriptor_limit;
  };

  explicit SidecarProcess(Options options);
  // SIGKILL when still running; a sanitizer report in its standard error fails the test.
  ~SidecarProcess();

  std::uint16_t port() const { return port_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  const std::string& password() const { return options_.password; }

  // Polls /global/health every `poll` until it answers 2xx; false when the program ended or
  // time ran out.
  bool wait_healthy(std::chrono::milliseconds limit = std::chrono::seconds(30),
                    std::chrono::milliseconds poll = std::chrono::milliseconds(20));
  // Waits for the program to end by itself; its exit status, or nullopt on time-out.
  std::optional<int> wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(30));
  void kill_hard();  // SIGKILL, then reap
  int stop();        // SIGTERM, then reap; the exit status
  bool running();

  std::vector<std::string> stdout_lines();
  std::string all_stderr();
  pid_t pid() const { return pid_; }

 private:
  void reap(int options);
  Options options_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> out_lines_;
  std::string err_text_;
  std::thread out_reader_;
  std::thread err_reader_;
  int stalled_stderr_ = -1;
};

}  // namespace sidecar::testing
