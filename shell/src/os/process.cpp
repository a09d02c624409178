/*
 * Starts programs in two ways. run_captured gives the child a pipe for each output, reads both to
 * their end through drain and only then collects the exit status, since a child blocked on a full
 * pipe would never exit. spawn_detached leaves the start to GLib and returns without waiting.
 * Descriptors and spawn actions sit in owning types, so early returns release them.
 */
#include "process.hpp"

#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

// POSIX leaves this declaration to the program; it is used to give the child this process's
// environment.
extern char** environ;

namespace velmora::os {

namespace {

// Owns one descriptor, with -1 for none. A move leaves -1 behind, so the descriptor is closed
// once, by its last owner.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    // Without this test, moving an object onto itself would close its own descriptor.
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

// Close-on-exec on both ends, so that programs started at the same time from other threads
// do not inherit them and keep the pipe open.
std::optional<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

class SpawnActions {
 public:
  SpawnActions() { posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
  // A copy would share the library's internal storage, and both destructors would release it.
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

// Reads both pipes until each reaches its end.
void drain(UniqueFd& out, UniqueFd& err, CommandOutput& output) {
  // Both pipes are watched together: reading one to its end first could block forever while the
  // child waits for room in the other.
  std::array<pollfd, 2> fds = {pollfd{out.get(), POLLIN, 0}, pollfd{err.get(), POLLIN, 0}};
  std::array<std::string*, 2> sinks = {&output.out, &output.err};
  int open_count = 2;
  while (open_count > 0) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      // poll skips negative descriptors, which is how a finished pipe drops out. Any reported
      // event leads to a read, because a hang-up can arrive without POLLIN and the read then
      // returns the end.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[8192];
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  out.reset();
  err.reset();
}

}  // namespace

fw::Result<CommandOutput> run_captured(const std::vector<std::string>& argv) {
  if (argv.empty()) return fw::fail(std::strerror(EINVAL));
  auto out = make_pipe();
  auto err = make_pipe();
  if (!out || !err) return fw::fail(std::strerror(errno));

  SpawnActions actions;
  // The child carries these out in order before the program starts. The copies made by dup2 lose
  // close-on-exec and stay open, while the original pipe ends close.
  posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(actions.get(), out->write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(actions.get(), err->write.get(), STDERR_FILENO);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  // The call takes non-const pointers but does not change the text. They point into `argv`, which
  // must stay unchanged until the spawn returns.
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  pid_t pid = 0;
  int spawned = ::posix_spawnp(&pid, args[0], actions.get(), nullptr, args.data(), environ);
  // While this process holds a write end, drain would never see the end of that pipe.
  out->write.reset();
  err->write.reset();
  // posix_spawnp returns its error number, so errno is not consulted.
  if (spawned != 0) return fw::fail(std::strerror(spawned));

  CommandOutput output;
  drain(out->read, err->read, output);
  int status = 0;
  // Also removes the finished child from the process table; a signal that interrupts the wait only
  // repeats it.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fw::fail(std::strerror(errno));
  }
  if (WIFEXITED(status)) {
    output.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    // The shell's convention for death by signal: SIGKILL, number 9, gives 137.
    output.exit_code = 128 + WTERMSIG(status);
  }
  return output;
}

// Without a working directory GLib gets null and the program starts in this process's folder. A
// program that cannot be executed is still reported here, since GLib passes the child's failure
// back.
fw::Result<void> spawn_detached(const std::vector<std::string>& argv,
                                const std::optional<std::string>& working_directory) {
  if (argv.empty()) return fw::fail(std::strerror(EINVAL));
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  GError* error = nullptr;
  // Without G_SPAWN_DO_NOT_REAP_CHILD GLib forks twice and reaps the intermediate child, so
  // the program is adopted by init and nothing here has to wait for it.
  gboolean started =
      g_spawn_async(working_directory ? working_directory->c_str() : nullptr, args.data(), nullptr,
                    G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &error);
  if (started) return {};
  // Copied before the error that owns the text is freed.
  std::string message = error != nullptr ? error->message : "unknown error";
  g_clear_error(&error);
  return fw::fail(std::move(message));
}

}  // namespace velmora::os
