#include "terminal/pty.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pty.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "process/after_fork.hpp"
#include "process/limits.hpp"

namespace sidecar::terminal {
namespace {

// The session a process belongs to, from /proc/{pid}/stat; -1 when it cannot be read.
pid_t session_of(const char* pid) {
  // Read without a stream: reading the file of a process that is ending fails (ESRCH), and a
  // file stream throws on a failed read, which left the walk and its directory behind.
  int fd = ::open((std::string("/proc/") + pid + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  std::string text;
  char buffer[1024];
  ssize_t got;
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<std::size_t>(got));
  ::close(fd);
  if (got < 0) return -1;
  // The command name in parentheses may hold anything; the fields after it are plain.
  auto close = text.rfind(')');
  if (close == std::string::npos) return -1;
  char state = 0;
  long parent = 0, group = 0, session = -1;
  if (std::sscanf(text.c_str() + close + 1, " %c %ld %ld %ld", &state, &parent, &group, &session) !=
      4)
    return -1;
  return static_cast<pid_t>(session);
}

// SIGKILL to every process whose session is `session`: the shell, its jobs in their own
// process groups and whatever they started.
void kill_session(pid_t session) {
  ::killpg(session, SIGKILL);
  DIR* proc = ::opendir("/proc");
  if (!proc) return;
  while (dirent* entry = ::readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    if (session_of(entry->d_name) == session) ::kill(std::atoi(entry->d_name), SIGKILL);
  }
  ::closedir(proc);
}

void close_from(int first) {
  if (::syscall(SYS_close_range, first, ~0U, 0) == 0) return;
  // Kernels before 5.9.
  long last = ::sysconf(_SC_OPEN_MAX);
  for (int fd = first; fd < last && fd < 65536; ++fd) ::close(fd);
}

}  // namespace

std::filesystem::path login_shell() {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_shell && *found->pw_shell && ::access(found->pw_shell, X_OK) == 0)
    return found->pw_shell;
  if (const char* shell = std::getenv("SHELL"); shell && *shell && ::access(shell, X_OK) == 0)
    return shell;
  return "/bin/sh";
}

std::variant<std::unique_ptr<Pty>, std::string> Pty::start(const PtyOptions& options) {
  // Everything the child needs is made before the fork: the sidecar has threads, so the child
  // may only make async-signal-safe calls.
  std::string shell = options.shell.string();
  std::string name = "-" + options.shell.filename().string();  // a login shell
  std::string cwd = options.cwd.string();
  std::vector<char*> argv = {name.data(), nullptr};
  std::vector<std::string> env = options.env;
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  winsize size{options.size.rows, options.size.cols, 0, 0};

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0)
    return std::string("cannot start the shell: ") + std::strerror(errno);
  pid_t parent = ::getpid();
  int controller = -1;
  pid_t pid = ::forkpty(&controller, nullptr, nullptr, &size);
  if (pid < 0) {
    int code = errno;
    ::close(report[0]);
    ::close(report[1]);
    return std::string("cannot open a pseudo-terminal: ") + std::strerror(code);
  }
  if (pid == 0) {
    process::after_fork(parent, true);
    // Sockets and files of the sidecar are not the shell's to keep open.
    if (report[1] != 3) {
      ::dup2(report[1], 3);
      ::fcntl(3, F_SETFD, FD_CLOEXEC);
      report[1] = 3;
    }
    close_from(4);
    process::restore_inherited_limits();
    int code = 0;
    if (::chdir(cwd.c_str()) == 0) {
      ::execve(shell.c_str(), argv.data(), envp.data());
    }
    code = errno;
    [[maybe_unused]] auto written = ::write(report[1], &code, sizeof code);
    ::_exit(127);
  }
  ::fcntl(controller, F_SETFD, FD_CLOEXEC);
  ::close(report[1]);
  int code = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &code, sizeof code);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got == sizeof code) {
    ::waitpid(pid, nullptr, 0);
    ::close(controller);
    return "cannot start " + shell + " in " + cwd + ": " + std::strerror(code);
  }
  return std::unique_ptr<Pty>(new Pty(pid, controller));
}

Pty::~Pty() {
  end();
}

int Pty::duplicate_controller() const {
  std::lock_guard lock(mutex_);
  if (controller_ < 0) return -1;
  return ::fcntl(controller_, F_DUPFD_CLOEXEC, 0);
}

bool Pty::resize(Size size) {
  std::lock_guard lock(mutex_);
  if (controller_ < 0) return false;
  winsize value{size.rows, size.cols, 0, 0};
  return ::ioctl(controller_, TIOCSWINSZ, &value) == 0;
}

void Pty::end() {
  std::lock_guard lock(mutex_);
  if (controller_ < 0) return;
  // The shell stays unreaped until the session is killed, so its id cannot be reused meanwhile.
  // Two passes catch what a dying process started between them.
  kill_session(pid_);
  kill_session(pid_);
  ::close(controller_);
  controller_ = -1;
  if (::waitpid(pid_, nullptr, WNOHANG) == 0) {
    // SIGKILL cannot be refused, but the shell may take a moment to go; wait for it apart.
    std::thread([pid = pid_] { ::waitpid(pid, nullptr, 0); }).detach();
  }
}

}  // namespace sidecar::terminal
