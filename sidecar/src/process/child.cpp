/*
 * Starts a program in a process group of its own, connects its standard streams and follows it to
 * its exit. Child::spawn prepares everything that allocates before the fork, then blocks until
 * exec_child has either reached the exec or reported a failure over a pipe. After that, wait and
 * the destructor go through try_reap, which sets status_; once that is set, kill no longer signals
 * the pid. Spawn passes options.env on as it stands: credentials are filtered only in
 * child_environment.
 */
#include "process/child.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string_view>
#include <thread>

#include "process/after_fork.hpp"
#include "process/limits.hpp"
#include "providers/catalog.hpp"

extern char** environ;

namespace sidecar::process {
namespace {

// Variables a child never inherits: the sidecar's credentials and provider keys.
constexpr std::array<std::string_view, 2> kCredentials = {"VELMORA_SERVER_PASSWORD",
                                                          "VELMORA_SERVER_USERNAME"};

// "PATH=/bin" gives "PATH"; an entry without '=' is returned whole.
std::string_view name_of(std::string_view entry) {
  return entry.substr(0, entry.find('='));
}

bool hidden(std::string_view name) {
  auto in = [name](const auto& list) {
    return std::find(list.begin(), list.end(), name) != list.end();
  };
  return in(kCredentials) || in(providers::kKeyVariables);
}

// The program file argv[0] names: as given when it holds a '/', else the first executable
// regular file of that name on `PATH` (from the child's environment, else the sidecar's).
std::optional<std::string> find_program(const std::string& name,
                                        const std::vector<std::string>& env) {
  if (name.empty()) return std::nullopt;
  // A path is not checked here. A missing file surfaces later as a failed exec, and a relative
  // path is resolved after the child has changed to its cwd.
  if (name.find('/') != std::string::npos) return name;
  std::string path = "/usr/local/bin:/usr/bin:/bin";
  bool from_env = false;
  for (const auto& entry : env) {
    if (name_of(entry) == "PATH") {
      // Skips the five characters of "PATH=". The loop goes on, so the last PATH entry wins.
      path = entry.substr(5);
      from_env = true;
    }
  }
  if (!from_env) {
    if (const char* own = std::getenv("PATH")) path = own;
  }
  std::string_view rest = path;
  // With "/usr/bin:/bin" and the name "ls" this tries /usr/bin/ls, then /bin/ls, and gives up
  // after the folder that has no colon behind it.
  while (true) {
    auto colon = rest.find(':');
    std::string folder(rest.substr(0, colon));
    if (folder.empty()) folder = ".";
    std::string candidate = folder + "/" + name;
    struct stat info {};
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

// There is no destructor: whoever opens a Pipe must close its ends or hand them on. -1 marks an
// end that is not open, so close_both may be called at any stage.
struct Pipe {
  int read = -1;
  int write = -1;
  bool open() {
    int fds[2];
    // Setting close-on-exec as part of the creation leaves no moment in which another thread's
    // fork and exec could inherit the ends.
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read = fds[0];
    write = fds[1];
    return true;
  }
  void close_both() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
    read = write = -1;
  }
};

// Resetting to -1 lets the later cleanup pass over this descriptor instead of closing a number
// that may have been reused.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Follows the shell's convention: death by signal 9 gives code 137 with signal 9, and a normal
// exit with 3 gives code 3 and no signal.
ExitStatus status_of(int raw) {
  if (WIFSIGNALED(raw)) return ExitStatus{128 + WTERMSIG(raw), WTERMSIG(raw)};
  return ExitStatus{WIFEXITED(raw) ? WEXITSTATUS(raw) : 1, std::nullopt};
}

// What the child reports when it cannot start: the step that failed and its errno.
enum class Step : int { Chdir = 1, Exec = 2, Setup = 3 };
// Sent as raw bytes, which works because both ends of the pipe are the same program. It is small
// enough for a pipe to take it in one piece.
struct StartFailure {
  Step step;
  int code;
};

// Only async-signal-safe calls between fork and exec: the sidecar has threads.
[[noreturn]] void exec_child(const char* program, char* const* argv, char* const* envp,
                             const char* cwd, int in, int out, int err, int report, pid_t parent) {
  ::setpgid(0, 0);
  // The group dies with the sidecar even when it is killed outright.
  after_fork(parent, false);
  auto fail = [report](Step step, int code) {
    StartFailure failure{step, code};
    [[maybe_unused]] auto written = ::write(report, &failure, sizeof failure);
    ::_exit(127);
  };
  // The copies made by dup2 do not carry close-on-exec, so streams 0 to 2 survive the exec while
  // the originals close.
  if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) fail(Step::Setup, errno);
  // Asio's sockets are not close-on-exec: a program must not hold the sidecar's listeners
  // and connections. The report pipe is close-on-exec and stays until the exec.
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    // Without a working close_range the descriptors are marked one by one.
    for (int fd = 3, last = static_cast<int>(::sysconf(_SC_OPEN_MAX)); fd < last; ++fd) {
      if (fd != report) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
  }
  restore_inherited_limits();
  if (cwd && *cwd && ::chdir(cwd) != 0) fail(Step::Chdir, errno);
  ::execve(program, argv, envp);
  // execve returns only on failure. On success the report pipe closes by itself, and spawn reads
  // that as the end of file.
  fail(Step::Exec, errno);
  ::_exit(127);
}

}  // namespace

// An override displaces the inherited entry of the same name: HOME=/a with the override HOME=/b
// leaves only HOME=/b. Overrides are appended as given, without the check for hidden names.
std::vector<std::string> child_environment(const std::vector<std::string>& overrides) {
  std::vector<std::string> env;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text = *entry;
    auto name = name_of(text);
    if (hidden(name)) continue;
    bool replaced = false;
    for (const auto& override_entry : overrides) replaced |= name_of(override_entry) == name;
    if (!replaced) env.emplace_back(text);
  }
  env.insert(env.end(), overrides.begin(), overrides.end());
  return env;
}

std::variant<std::unique_ptr<Child>, SpawnError> Child::spawn(const asio::any_io_executor& executor,
                                                              const SpawnOptions& options) {
  std::string shown = options.argv.empty() ? std::string() : options.argv.front();
  auto refuse = [&](int code, bool missing_program = false) {
    return SpawnError{code, missing_program, "cannot run " + shown + ": " + std::strerror(code)};
  };
  auto program = options.argv.empty() ? std::nullopt : find_program(options.argv[0], options.env);
  if (!program) return refuse(ENOENT, true);

  // These arrays borrow the strings in `options` and are built before the fork, because the child
  // must not allocate.
  std::vector<char*> argv;
  for (const auto& arg : options.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& entry : options.env) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  std::string cwd = options.cwd.string();

  Pipe in, out, err, report;
  int null_in = -1;
  auto cleanup = [&] {
    in.close_both();
    out.close_both();
    err.close_both();
    report.close_both();
    close_fd(null_in);
  };
  // Stops at the first failure, so errno still belongs to the call that failed.
  bool ready = out.open() && err.open() && report.open();
  if (ready && options.pipe_stdin) {
    ready = in.open();
  } else if (ready) {
    // Without a stdin pipe the program reads end of file at once instead of sharing the sidecar's
    // input.
    null_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ready = null_in >= 0;
  }
  if (!ready) {
    // Saved first, since the closes in cleanup may change errno.
    int code = errno;
    cleanup();
    return refuse(code);
  }

  // Taken before the fork so that the child can tell whether its parent is still the same process.
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) {
    int code = errno;
    cleanup();
    return refuse(code);
  }
  if (pid == 0) {
    exec_child(program->c_str(), argv.data(), envp.data(), cwd.c_str(),
               options.pipe_stdin ? in.read : null_in, out.write, err.write, report.write, parent);
  }
  // Also here, so that a kill right after spawn already reaches the group.
  ::setpgid(pid, pid);
  // The parent must drop its copies: with report.write open the read below would never end, and
  // with out.write or err.write open the output would never reach end of file.
  close_fd(report.write);
  close_fd(in.read);
  close_fd(out.write);
  close_fd(err.write);
  close_fd(null_in);

  StartFailure failure{};
  ssize_t got;
  do {
    got = ::read(report.read, &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  close_fd(report.read);
  // A full record means the child failed before the program ran; end of file means the exec closed
  // the pipe. The failed child is reaped here because no Child will exist to do it.
  if (got == sizeof failure) {
    ::waitpid(pid, nullptr, 0);
    cleanup();
    if (failure.step == Step::Chdir) {
      return SpawnError{failure.code, false,
                        "cannot enter " + cwd + ": " + std::strerror(failure.code)};
    }
    // Only ENOENT from the exec counts as a missing program; a missing working folder was answered
    // above.
    return refuse(failure.code, failure.step == Step::Exec && failure.code == ENOENT);
  }

  // The child has not been reaped yet, so the pid still names it. On failure this is -1 and wait
  // falls back to a timer.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  for (int fd : {in.write, out.read, err.read}) {
    // Only the parent's ends become non-blocking; the program keeps ordinary blocking streams.
    if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  return std::unique_ptr<Child>(new Child(executor, pid, pidfd, in.write, out.read, err.read));
}

Child::Child(const asio::any_io_executor& executor, pid_t pid, int pidfd, int in, int out, int err)
    : pid_(pid), pidfd_(executor), stdin_(executor), stdout_(executor), stderr_(executor) {
  if (pidfd >= 0) pidfd_.assign(pidfd);
  if (in >= 0) stdin_.assign(in);
  stdout_.assign(out);
  stderr_.assign(err);
}

// Destroying a Child that has not been reaped kills its whole group. The destructor itself does
// not wait: a detached thread collects the exit status, holding a copy of the pid because the
// object is gone by then.
Child::~Child() {
  if (status_) return;
  kill();
  if (try_reap()) return;
  // SIGKILL cannot be refused, but the program may take a moment to go; wait for it apart.
  std::thread([pid = pid_] { ::waitpid(pid, nullptr, 0); }).detach();
}

// The program sees end of file on its input once it has read what is still in the pipe.
void Child::close_stdin() {
  boost::system::error_code ignored;
  stdin_.close(ignored);
}

void Child::kill() {
  // After reaping, the pid may belong to another process, so nothing is sent then.
  if (!status_) ::killpg(pid_, SIGKILL);
}

bool Child::try_reap() {
  if (status_) return true;
  int raw = 0;
  pid_t got = ::waitpid(pid_, &raw, WNOHANG);
  if (got == pid_) {
    status_ = status_of(raw);
  } else if (got < 0 && errno == ECHILD) {
    // The status was collected elsewhere and is lost; code 1 stands in so that wait can finish.
    status_ = ExitStatus{1, std::nullopt};
  } else {
    return false;
  }
  // Whatever the program left running in its group would hold the pipes open.
  ::killpg(pid_, SIGKILL);
  return true;
}

asio::awaitable<ExitStatus> Child::wait() {
  if (pidfd_.is_open()) {
    // Reaping is tried first, so a program that has already ended returns without suspending. A
    // pidfd becomes readable when its process ends.
    while (!try_reap())
      co_await pidfd_.async_wait(asio::posix::descriptor_base::wait_read, asio::use_awaitable);
  } else {
    // Without pidfd (old kernels): look again every 20 ms.
    asio::steady_timer timer(pidfd_.get_executor());
    while (!try_reap()) {
      timer.expires_after(std::chrono::milliseconds(20));
      co_await timer.async_wait(asio::use_awaitable);
    }
  }
  co_return *status_;
}

}  // namespace sidecar::process
