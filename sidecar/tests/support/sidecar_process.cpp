/*
 * Spawns a child program, drains its output pipes on threads and keeps track of its exit status,
 * with helpers for temporary folders, loopback ports and sanitizer reports. The constructor
 * assembles arguments and environment, spawns the child and starts the readers, which store what
 * they read under mutex_. All waitpid calls go through reap, and once status_ is set the child
 * counts as ended and is no longer signalled. status_ and pid_ have no lock, so the methods that
 * wait for, stop or query the process belong on one thread.
 */
#include "support/sidecar_process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <random>

#include "support/http_client.hpp"

extern char** environ;

namespace sidecar::testing {

TempFolder::TempFolder() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "velmora-sidecar-XXXXXX").string();
  // mkdtemp replaces the Xs in place, so pattern holds the real name afterwards.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempFolder::~TempFolder() {
  // The overload with an error code reports a failed removal there instead of throwing from the
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

// Binds with port 0 so that the kernel picks an unused port, then reads the choice back; 0 means
// the bind failed. Closing the socket gives the port up, so it is free at that moment but not
// reserved.
std::uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return 0;
  }
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

RefusingPort::RefusingPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // On failure port_ stays 0, and the destructor still closes the descriptor.
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
  socklen_t size = sizeof address;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
  port_ = ntohs(address.sin_port);
}

RefusingPort::~RefusingPort() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> sanitizer_report(const std::string& output) {
  // Markers are tried in this order, so an undefined-behaviour message is reported even if an
  // AddressSanitizer one stands earlier in the output.
  for (const char* marker :
       {": runtime error: ", "ERROR: AddressSanitizer", "ERROR: LeakSanitizer"}) {
    auto found = output.find(marker);
    if (found == std::string::npos) continue;
    // Goes back to the start of the marker's line to keep the source position printed before it.
    auto start = output.rfind('\n', found);
    return output.substr(start == std::string::npos ? 0 : start + 1, 8000);
  }
  return std::nullopt;
}

SidecarProcess::SidecarProcess(Options options) : options_(std::move(options)) {
  port_ = options_.port.value_or(free_port());
  std::vector<std::string> argv = {VELMORA_SIDECAR_PROGRAM};
  // A descriptor limit is set by util-linux's prlimit, which execs the program in its place.
  if (options_.descriptor_limit) {
    // Limits of 64 and 128 give "/usr/bin/prlimit --nofile=64:128 --" before the program. As
    // prlimit execs it, pid_ is still the program's own.
    argv.insert(argv.begin(), {"/usr/bin/prlimit",
                               "--nofile=" + std::to_string(options_.descriptor_limit->first) +
                                   ":" + std::to_string(options_.descriptor_limit->second),
                               "--"});
  }
  if (options_.args.empty()) {
    for (const std::string& arg :
         {std::string("--print-logs"), std::string("--log-level"), options_.log_level,
          std::string("serve"), std::string("--hostname"), std::string("127.0.0.1"),
          std::string("--port")}) {
      argv.push_back(arg);
    }
    argv.push_back(std::to_string(port_));
  } else {
    // port_ is not added here, so the given arguments must name it themselves if base_url() is to
    // reach the program.
    argv.insert(argv.end(), options_.args.begin(), options_.args.end());
  }
  // Filled in rising priority: this process's environment, the fixed settings, then the caller's.
  // An entry left at nullopt is skipped when the text is built, which is how a caller removes an
  // inherited variable.
  std::map<std::string, std::optional<std::string>> env;
  for (char** entry = environ; *entry; ++entry) {
    std::string text = *entry;
    auto eq = text.find('=');
    env[text.substr(0, eq)] = text.substr(eq + 1);
  }
  env["XDG_DATA_HOME"] = options_.data_home.string();
  env["VELMORA_SERVER_USERNAME"] = "velmora";
  env["VELMORA_SERVER_PASSWORD"] = options_.password;
  env["VELMORA_CLIENT"] = "desktop";
  for (const auto& [key, value] : options_.env) env[key] = value;
  std::vector<std::string> env_text;
  for (const auto& [key, value] : env) {
    if (value) env_text.push_back(key + "=" + *value);
  }

  int out_pipe[2];
  int err_pipe[2];
  // O_CLOEXEC keeps these descriptors out of other programs this process execs; one holding a
  // write end would keep the readers from seeing end of file.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  std::vector<char*> argv_ptrs;
  argv_ptrs.reserve(argv.size() + 1);
  for (auto& arg : argv) argv_ptrs.push_back(arg.data());
  argv_ptrs.push_back(nullptr);
  std::vector<char*> env_ptrs;
  env_ptrs.reserve(env_text.size() + 1);
  for (auto& entry : env_text) env_ptrs.push_back(entry.data());
  env_ptrs.push_back(nullptr);

  // posix_spawn rather than fork: copying this process's memory map for a child that execs at
  // once took longer than the program's own start-up.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
  if (::posix_spawn(&pid_, argv_ptrs[0], &actions, nullptr, argv_ptrs.data(), env_ptrs.data()) !=
      0) {
    // A failed spawn is recorded as a process that ended with 127, so running() is false and
    // nothing is ever signalled.
    pid_ = -1;
    status_ = 127;
  }
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // Lines may be split across reads: "ab\nc" followed by "d\n" gives "ab" and "cd". Text after the
  // last newline stays in partial and is not added to out_lines_.
  out_reader_ = std::thread([this, fd = out_pipe[0]] {
    std::string partial;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
      partial.append(buffer, static_cast<std::size_t>(n));
      std::size_t newline;
      while ((newline = partial.find('\n')) != std::string::npos) {
        std::lock_guard lock(mutex_);
        out_lines_.push_back(partial.substr(0, newline));
        partial.erase(0, newline + 1);
        changed_.notify_all();
      }
    }
    ::close(fd);
  });
  if (!options_.read_stderr) {
    // The read end stays open unread: closing it would make the child's writes fail rather than
    // block.
    stalled_stderr_ = err_pipe[0];
    return;
  }
  err_reader_ = std::thread([this, fd = err_pipe[0]] {
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
      std::lock_guard lock(mutex_);
      err_text_.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
  });
}

SidecarProcess::~SidecarProcess() {
  // The child has to be dead before the joins, since the readers run until its ends of the pipes
  // close. With the readers joined, err_text_ can be read below without the lock.
  if (running()) kill_hard();
  if (stalled_stderr_ >= 0) ::close(stalled_stderr_);
  if (out_reader_.joinable()) out_reader_.join();
  if (err_reader_.joinable()) err_reader_.join();
  if (auto report = sanitizer_report(err_text_))
    ADD_FAILURE() << "velmora-cli reported:\n" << *report;
}

// Records the status once; after that the pid may belong to another process and must not be waited
// for again. Under WNOHANG a child still running leaves status_ empty. Death by a signal becomes
// 128 plus its number, so SIGKILL gives 128 + 9 = 137.
void SidecarProcess::reap(int options) {
  if (status_ || pid_ <= 0) return;
  int status = 0;
  pid_t done = ::waitpid(pid_, &status, options);
  if (done == pid_) status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool SidecarProcess::running() {
  reap(WNOHANG);
  return !status_;
}

bool SidecarProcess::wait_healthy(std::chrono::milliseconds limit, std::chrono::milliseconds poll) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  HttpClient client(base_url(), "velmora", options_.password);
  while (std::chrono::steady_clock::now() < deadline) {
    // Ends the wait at once when the program dies during start-up, instead of using up the whole
    // limit.
    if (!running()) return false;
    auto response = client.get("/global/health");
    if (response.status >= 200 && response.status < 300) return true;
    std::this_thread::sleep_for(poll);
  }
  return false;
}

std::optional<int> SidecarProcess::wait_exit(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!running()) {
      // The pipes close with the process: what it wrote is all read once the readers end.
      if (out_reader_.joinable()) out_reader_.join();
      // Not joinable when standard error is left unread, or when an earlier call has already
      // joined it.
      if (err_reader_.joinable()) err_reader_.join();
      return status_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

void SidecarProcess::kill_hard() {
  if (!running()) return;
  ::kill(pid_, SIGKILL);
  // Blocks until the child is collected, which SIGKILL guarantees it cannot refuse.
  reap(0);
}

int SidecarProcess::stop() {
  if (running()) {
    ::kill(pid_, SIGTERM);
    // A program that ignores SIGTERM for 20 seconds is killed, and the result is then 137.
    if (!wait_exit(std::chrono::seconds(20))) kill_hard();
  }
  return status_.value_or(-1);
}

std::vector<std::string> SidecarProcess::stdout_lines() {
  // The reader thread may be appending, so callers get a copy taken under the lock.
  std::lock_guard lock(mutex_);
  return out_lines_;
}

std::string SidecarProcess::all_stderr() {
  std::lock_guard lock(mutex_);
  return err_text_;
}

}  // namespace sidecar::testing
