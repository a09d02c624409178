#include "child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <thread>

extern char** environ;

namespace velmora::server {

namespace {

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

fw::Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fw::fail(os_error_text(errno));
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Closes every descriptor from 3 up except `keep`; only system calls, so safe after fork.
void close_other_fds(int keep) {
  if (keep > 3) ::close_range(3, static_cast<unsigned>(keep) - 1, 0);
  ::close_range(static_cast<unsigned>(keep < 3 ? 3 : keep + 1), ~0U, 0);
}

// The inherited environment with `overrides` set on top, as "NAME=value" texts.
std::vector<std::string> child_environment(
    const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::map<std::string, std::string> values;
  std::vector<std::string> order;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    auto equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    std::string name(text.substr(0, equals));
    if (values.emplace(name, text.substr(equals + 1)).second) order.push_back(name);
  }
  for (const auto& [name, value] : overrides) {
    if (!values.contains(name)) order.push_back(name);
    values[name] = value;
  }
  std::vector<std::string> out;
  out.reserve(order.size());
  for (const auto& name : order) out.push_back(name + "=" + values[name]);
  return out;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

// In the forked child, up to exec: only async-signal-safe calls from here on. With a gate,
// the program runs only once the parent has written a byte to it: a parent that dies first
// closes the gate, and the child ends before it could start anything of its own.
[[noreturn]] void exec_child(pid_t parent, const char* program, char* const* argv,
                             char* const* envp, int out_fd, int err_fd, int report_fd,
                             int gate_fd) {
  auto report = [report_fd](int error_number) {
    [[maybe_unused]] auto written = ::write(report_fd, &error_number, sizeof error_number);
    ::_exit(127);
  };
  if (::setpgid(0, 0) != 0) report(errno);
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) report(errno);
  // The spawning thread may have gone between fork and prctl.
  if (::getppid() != parent) ::_exit(127);
  if (gate_fd >= 0) {
    char word = 0;
    ssize_t n = 0;
    do {
      n = ::read(gate_fd, &word, 1);
    } while (n < 0 && errno == EINTR);
    if (n != 1) ::_exit(127);
  }

  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::signal(SIGPIPE, SIG_DFL);

  int null_fd = ::open("/dev/null", O_RDONLY);
  if (null_fd < 0) report(errno);
  if (::dup2(null_fd, STDIN_FILENO) < 0 || ::dup2(out_fd, STDOUT_FILENO) < 0 ||
      ::dup2(err_fd, STDERR_FILENO) < 0) {
    report(errno);
  }
  // Descriptors of the shell, opened by other threads without close-on-exec, stay behind.
  close_other_fds(report_fd);
  ::execve(program, argv, envp);
  report(errno);
  ::_exit(127);
}

struct Guard {
  pid_t pid = -1;
  UniqueFd lifeline;  // the write end of the guard's standard input
};

// Starts the guard program for `group` in a process group of its own (terminal signals to the
// shell miss it), with the lifeline's read end as its standard input and nothing else open.
// posix_spawn does not copy the shell's memory, as a fork would.
fw::Result<Guard> start_guard(const std::filesystem::path& program, pid_t group) {
  auto lifeline = make_pipe();
  if (!lifeline) return lifeline.error();
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawnattr_init(&attributes);
  ::posix_spawn_file_actions_adddup2(&actions, lifeline->read.get(), STDIN_FILENO);
  ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  sigset_t none;
  ::sigemptyset(&none);
  ::posix_spawnattr_setsigmask(&attributes, &none);
  ::posix_spawnattr_setpgroup(&attributes, 0);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);

  std::string path = program.string();
  std::string group_text = std::to_string(group);
  char* argv[] = {path.data(), group_text.data(), nullptr};
  pid_t pid = -1;
  int error = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attributes);
  if (error != 0) return fw::fail(os_error_text(error));
  return Guard{pid, std::move(lifeline->write)};
}

void reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

ExitStatus decode_status(int status) {
  ExitStatus out;
  if (WIFEXITED(status)) out.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) out.signal = WTERMSIG(status);
  return out;
}

}  // namespace

std::string os_error_text(int error_number) {
  return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) +
         ")";
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      reaped_(other.reaped_),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)),
      lifeline_(std::move(other.lifeline_)),
      guard_(std::exchange(other.guard_, -1)) {}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !reaped_) {
    ::killpg(pid_, SIGKILL);
    reap(pid_);
  }
  release_guard();
}

void ChildProcess::release_guard() {
  if (guard_ <= 0) return;
  if (lifeline_) {
    char stand_down = 1;
    [[maybe_unused]] auto written = ::write(lifeline_.get(), &stand_down, 1);
    lifeline_.reset();
  }
  reap(guard_);
  guard_ = -1;
}

fw::Result<std::optional<ExitStatus>> ChildProcess::try_wait() {
  if (pid_ <= 0 || reaped_) return fw::fail("the child has already been reaped");
  siginfo_t info{};
  // WNOWAIT keeps the zombie, and with it the group id, until the rest of the group is gone.
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    return fw::fail(os_error_text(errno));
  }
  if (info.si_pid == 0) return std::optional<ExitStatus>{};
  ::killpg(pid_, SIGKILL);
  int status = 0;
  pid_t reaped = 0;
  do {
    reaped = ::waitpid(pid_, &status, 0);
  } while (reaped < 0 && errno == EINTR);
  if (reaped < 0) return fw::fail(os_error_text(errno));
  reaped_ = true;
  release_guard();
  return std::optional<ExitStatus>(decode_status(status));
}

fw::Result<void> ChildProcess::kill_group() {
  if (pid_ <= 0 || reaped_) return fw::fail("the child has already exited");
  if (::killpg(pid_, SIGKILL) != 0) return fw::fail(os_error_text(errno));
  return {};
}

fw::Result<UniqueFd> ChildProcess::open_exit_descriptor() const {
  if (pid_ <= 0 || reaped_) return fw::fail("the child has already been reaped");
  // The unreaped child keeps its pid, so the descriptor is for this child even once it ended.
  // Through syscall(2): this C library's declaration of pidfd_open lacks C linkage for C++.
  auto fd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  if (fd < 0) return fw::fail(os_error_text(errno));
  return UniqueFd(fd);
}

fw::Result<ChildProcess> spawn_child(const SpawnOptions& options) {
  std::string program = options.program.string();
  std::vector<std::string> args{program};
  args.insert(args.end(), options.arguments.begin(), options.arguments.end());
  std::vector<std::string> env = child_environment(options.environment);
  auto argv = pointers(args);
  auto envp = pointers(env);
  const bool guarded = !options.guard_program.empty();

  auto out = make_pipe();
  if (!out) return out.error();
  auto err = make_pipe();
  if (!err) return err.error();
  auto report = make_pipe();
  if (!report) return report.error();
  auto gate = guarded ? make_pipe() : fw::Result<Pipe>(Pipe{});
  if (!gate) return gate.error();

  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) return fw::fail(os_error_text(errno));
  if (pid == 0) {
    exec_child(parent, program.c_str(), argv.data(), envp.data(), out->write.get(),
               err->write.get(), report->write.get(), guarded ? gate->read.get() : -1);
  }
  // Also set here, so the group exists whichever of the two runs first.
  ::setpgid(pid, pid);
  out->write.reset();
  err->write.reset();
  report->write.reset();
  gate->read.reset();

  Guard guard;
  if (guarded) {
    auto started = start_guard(options.guard_program, pid);
    if (!started) {
      gate->write.reset();  // the child ends at its gate
      reap(pid);
      return fw::fail("could not start the process guard: " + started.error().message);
    }
    guard = std::move(*started);
    char open_gate = 1;
    [[maybe_unused]] auto written = ::write(gate->write.get(), &open_gate, 1);
    gate->write.reset();
  }

  int child_error = 0;
  ssize_t n = 0;
  do {
    n = ::read(report->read.get(), &child_error, sizeof child_error);
  } while (n < 0 && errno == EINTR);
  // From here the handle reaps the child and stands its guard down, on failure too.
  ChildProcess child(pid, std::move(out->read), std::move(err->read), std::move(guard.lifeline),
                     guard.pid);
  if (n > 0) return fw::fail(os_error_text(child_error));
  return child;
}

std::filesystem::path guard_program_path() {
  std::error_code error;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  return exe.parent_path() / kGuardProgram;
}

fw::Result<CapturedRun> run_captured(const std::filesystem::path& program,
                                     const std::vector<std::string>& arguments,
                                     std::chrono::milliseconds time_limit) {
  auto child = spawn_child({program, arguments, {}, {}});
  if (!child) return child.error();
  UniqueFd fds[2] = {child->take_stdout(), child->take_stderr()};
  for (auto& fd : fds) ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);

  CapturedRun run;
  std::string* sinks[2] = {&run.out, &run.err};
  auto drain = [&](int i) {
    char buffer[8192];
    for (;;) {
      ssize_t n = ::read(fds[i].get(), buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) fds[i].reset();
      return;
    }
  };

  const auto deadline = std::chrono::steady_clock::now() + time_limit;
  for (;;) {
    auto exited = child->try_wait();
    if (!exited) return exited.error();
    if (*exited) {
      // What it wrote before its end is still in the pipes.
      for (int i = 0; i < 2; ++i) {
        if (fds[i]) drain(i);
      }
      run.status = **exited;
      return run;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      (void)child->kill_group();
      auto ms = time_limit.count();
      std::string limit =
          ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
      return fw::fail("the program did not exit within " + limit + " and was killed");
    }
    pollfd polled[2];
    nfds_t count = 0;
    int index[2];
    for (int i = 0; i < 2; ++i) {
      if (!fds[i]) continue;
      polled[count] = {fds[i].get(), POLLIN, 0};
      index[count++] = i;
    }
    // Short slices: the child's end is seen even when a process it started holds the pipes.
    int slice = static_cast<int>(std::min<long>(left.count(), 20));
    if (count == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(slice));
      continue;
    }
    if (::poll(polled, count, slice) < 0 && errno != EINTR) return fw::fail(os_error_text(errno));
    for (nfds_t k = 0; k < count; ++k) {
      if (polled[k].revents != 0) drain(index[k]);
    }
  }
}

}  // namespace velmora::server
