// Child processes tied to the shell's lifetime: the platform layer that stands in for a job
// object with kill-on-close. The child runs in its own process group, dies with the thread
// that spawned it (PR_SET_PDEATHSIG), and the guard program (velmora-guard) kills the whole
// group when the shell ends by any means, so processes the child started go with it. The
// child runs its program only once its guard is up: a shell killed in between leaves nothing.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/result.hpp"

namespace velmora::server {

struct ExitStatus {
  std::optional<int> code;    // the exit status, when the child exited
  std::optional<int> signal;  // the signal that ended it, when it was killed

  bool operator==(const ExitStatus&) const = default;
};

// "No such file or directory (os error 2)"
std::string os_error_text(int error_number);

struct SpawnOptions {
  std::filesystem::path program;
  std::vector<std::string> arguments;
  // Set on top of the inherited environment, in order (a later pair wins).
  std::vector<std::pair<std::string, std::string>> environment;
  // The guard program that kills the child's group when this process ends; none when empty.
  std::filesystem::path guard_program;
};

// An owned file descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset();
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// A running child in its own process group. Dropping it kills the group and reaps the child.
class ChildProcess {
 public:
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }

  // The read ends of the child's standard output and error; each can be taken once.
  UniqueFd take_stdout() { return std::move(stdout_); }
  UniqueFd take_stderr() { return std::move(stderr_); }

  // Without waiting: the exit status once the child has ended, nullopt while it runs. The
  // child is reaped, and the rest of its group killed, as soon as its end is seen.
  fw::Result<std::optional<ExitStatus>> try_wait();
  // SIGKILL to every process of the group; does not wait.
  fw::Result<void> kill_group();
  // A descriptor (pidfd) that becomes readable once the child has ended, so that its end can
  // be awaited without polling. The child is not reaped through it: try_wait still does that.
  fw::Result<UniqueFd> open_exit_descriptor() const;

 private:
  friend fw::Result<ChildProcess> spawn_child(const SpawnOptions& options);
  ChildProcess(pid_t pid, UniqueFd out, UniqueFd err, UniqueFd lifeline, pid_t guard)
      : pid_(pid),
        stdout_(std::move(out)),
        stderr_(std::move(err)),
        lifeline_(std::move(lifeline)),
        guard_(guard) {}
  void release_guard();

  pid_t pid_ = -1;
  bool reaped_ = false;
  UniqueFd stdout_;
  UniqueFd stderr_;
  // The write end of the guard's pipe: closing it without a word makes the guard kill the
  // group; one byte first tells it to stand down.
  UniqueFd lifeline_;
  pid_t guard_ = -1;
};

// Standard input from the null device, standard output and error as pipes. Fails with the
// platform's error text when the program cannot be started.
fw::Result<ChildProcess> spawn_child(const SpawnOptions& options);

inline constexpr std::string_view kGuardProgram = "velmora-guard";
// The guard program beside the running executable.
std::filesystem::path guard_program_path();

struct CapturedRun {
  ExitStatus status;
  std::string out;
  std::string err;
};

// Runs `program` to its end and collects its outputs. A program still running after
// `time_limit` is killed with its group and reported as an error.
fw::Result<CapturedRun> run_captured(const std::filesystem::path& program,
                                     const std::vector<std::string>& arguments,
                                     std::chrono::milliseconds time_limit);

}  // namespace velmora::server
