/*
 * Starts a program with posix_spawn, gathers both of its output streams and reaps it, and finds
 * running processes by a marker in their environment. SpawnLists builds the null-terminated
 * argument and environment arrays that the spawn call needs, and owns the strings behind them, so
 * it has to outlive that call. processes_with() reads Linux's /proc.
 */
#include "run_program.hpp"

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

extern char** environ;

namespace velmora::testing {

SpawnLists::SpawnLists(std::vector<std::string> argv,
                       const std::map<std::string, std::optional<std::string>>& changes)
    : args_(std::move(argv)) {
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    // Changed and removed names are both left out here, and those with a value are added below. A
    // replaced variable thus appears once: with LANG set to "C", the inherited "LANG=..." is
    // dropped and "LANG=C" appended.
    if (!changes.contains(text.substr(0, text.find('=')))) env_.push_back(std::move(text));
  }
  for (const auto& [name, value] : changes) {
    if (value) env_.push_back(name + "=" + *value);
  }
  // Pointers are taken once env_ is complete, as a growing vector moves its strings and would
  // leave earlier pointers dangling.
  for (auto& text : env_) env_ptrs_.push_back(text.data());
  env_ptrs_.push_back(nullptr);
  for (auto& arg : args_) arg_ptrs_.push_back(arg.data());
  arg_ptrs_.push_back(nullptr);
}

ProgramResult run_program(const std::vector<std::string>& argv,
                          const std::map<std::string, std::optional<std::string>>& environment) {
  SpawnLists lists(argv, environment);

  int out_pipe[2];
  int err_pipe[2];
  if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
  posix_spawn_file_actions_addclose(&actions, err_pipe[0]);
  pid_t pid = 0;
  // posix_spawn does no PATH search, so argv[0] must be a path. It returns the error number itself
  // instead of setting errno.
  int spawned = posix_spawn(&pid, lists.program(), &actions, nullptr, lists.argv(), lists.envp());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (spawned != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    throw std::runtime_error(std::string("spawn failed: ") + std::strerror(spawned));
  }

  ProgramResult result;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  // Both pipes are watched together: reading one to its end first could hang, with the program
  // blocked on the other full pipe. The loop ends when both are closed, which needs the parent's
  // own write ends closed as above.
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      // A hang-up also sets revents, and the read then returns 0, which closes that side. poll
      // skips entries whose descriptor is -1.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A program ended by a signal keeps the default of -1.
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  return result;
}

std::vector<pid_t> processes_with(const std::string& marker, const std::string& program) {
  namespace fs = std::filesystem;
  const std::string self = std::to_string(::getpid());
  std::vector<pid_t> found;
  std::error_code listing;
  for (const auto& entry : fs::directory_iterator("/proc", listing)) {
    std::string name = entry.path().filename();
    if (name == self || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "environ", std::ios::binary);
    std::string variables{std::istreambuf_iterator<char>(in), {}};
    // Entries in environ end with a NUL, so including it stops "RUN=1" from matching "RUN=12". A
    // process that has gone or may not be read yields no text and is skipped here.
    if (variables.find(marker + '\0') == std::string::npos) continue;
    if (!program.empty()) {
      std::error_code ec;
      auto exe = fs::read_symlink(entry.path() / "exe", ec);
      if (ec || exe.filename() != program) continue;
    }
    found.push_back(std::stoi(name));
  }
  return found;
}

}  // namespace velmora::testing
