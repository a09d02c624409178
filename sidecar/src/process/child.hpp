// Programs the sidecar starts: each in its own process group, with its output on pipes, killed
// with its whole group when it is no longer wanted, and always reaped.
#pragma once

#include <sys/types.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace sidecar::process {

namespace asio = boost::asio;

// The sidecar's own environment without its credentials and provider keys, with `overrides`
// ("NAME=value") put in place of or beside the inherited variables.
std::vector<std::string> child_environment(const std::vector<std::string>& overrides = {});

struct SpawnOptions {
  std::vector<std::string> argv;  // argv[0] is looked up on the PATH of `env` when it holds no '/'
  std::filesystem::path cwd;      // empty: the sidecar's own working folder
  std::vector<std::string> env;   // the whole environment, usually child_environment()
  bool pipe_stdin = false;        // else standard input is the null device
};

struct SpawnError {
  int code = 0;            // errno
  bool not_found = false;  // no such program
  std::string message;     // "cannot run git: No such file or directory"
};

struct ExitStatus {
  int code = 0;  // the exit code, or 128 + the signal's number
  std::optional<int> signal;
};

class Child {
 public:
  static std::variant<std::unique_ptr<Child>, SpawnError> spawn(
      const asio::any_io_executor& executor, const SpawnOptions& options);

  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Kills the group when the program is still running and reaps it.
  ~Child();

  pid_t pid() const { return pid_; }
  asio::posix::stream_descriptor& stdin_pipe() { return stdin_; }  // open only with pipe_stdin
  asio::posix::stream_descriptor& stdout_pipe() { return stdout_; }
  asio::posix::stream_descriptor& stderr_pipe() { return stderr_; }
  void close_stdin();

  // Completes when the program has ended (at once when it already has); what else still runs
  // in its group is killed then, so that nothing holds its pipes open. Cancellable.
  asio::awaitable<ExitStatus> wait();
  // SIGKILL to the whole group; the exit still has to be awaited (or the destructor reaps it).
  void kill();
  bool exited() const { return status_.has_value(); }

 private:
  Child(const asio::any_io_executor& executor, pid_t pid, int pidfd, int in, int out, int err);
  bool try_reap();

  pid_t pid_;
  asio::posix::stream_descriptor pidfd_;  // readable once the program has ended
  asio::posix::stream_descriptor stdin_;
  asio::posix::stream_descriptor stdout_;
  asio::posix::stream_descriptor stderr_;
  std::optional<ExitStatus> status_;
};

}  // namespace sidecar::process
