/*
 * Unshares the calling thread's network namespace, then configures the new one by running the ip
 * program once per step, which works because a forked child inherits the namespace of the thread
 * that forks it. The old namespace is opened before the unshare, and its descriptor belongs to the
 * returned object, whose destructor switches back through it. As setns moves only the calling
 * thread, that object must be destroyed on the thread that called enter.
 */
#include "support/netns.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sidecar::testing {
namespace {

// Runs `ip` with these arguments from this thread, so in its namespace; its error text if any.
std::string ip(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"ip"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> pointers;
  pointers.reserve(argv.size() + 1);
  for (auto& arg : argv) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  int pipe_fds[2];
  // With O_CLOEXEC the child keeps just its dup2 copies after exec, so the parent sees end of file
  // once those are closed.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return "pipe failed";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_fds[1], STDERR_FILENO);
    ::dup2(pipe_fds[1], STDOUT_FILENO);
    ::execvp("ip", pointers.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  // Reads to the end before waitpid: a child with much to say would otherwise block on a full pipe
  // and never exit.
  std::string output;
  char buffer[512];
  ssize_t n;
  while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) output.append(buffer, n);
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
    return "the program ip (iproute2) is not installed";
  std::string command = "ip";
  for (const auto& arg : args) command += " " + arg;
  return command + ": " + output;
}

}  // namespace

std::variant<std::unique_ptr<NetworkNamespace>, std::string> NetworkNamespace::enter(
    const std::vector<std::string>& addresses) {
  int origin = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  if (origin < 0)
    return std::string("cannot open /proc/thread-self/ns/net: ") + std::strerror(errno);
  if (::unshare(CLONE_NEWNET) != 0) {
    // Saved first because close may overwrite errno.
    int code = errno;
    ::close(origin);
    return std::string("cannot make a network namespace (it needs root): ") + std::strerror(code);
  }
  // From here an early return on a failed step destroys the object, which puts the thread back
  // where it was.
  std::unique_ptr<NetworkNamespace> entered(new NetworkNamespace(origin));
  std::vector<std::vector<std::string>> steps = {
      {"link", "set", "lo", "up"},
      {"link", "add", "velmora0", "type", "veth", "peer", "name", "velmora1"},
  };
  for (const auto& address : addresses)
    steps.push_back({"addr", "add", address, "dev", "velmora0"});
  steps.push_back({"link", "set", "velmora0", "up"});
  steps.push_back({"link", "set", "velmora1", "up"});
  for (const auto& step : steps) {
    if (auto error = ip(step); !error.empty()) return error;
  }
  return entered;
}

NetworkNamespace::~NetworkNamespace() {
  ::setns(origin_, CLONE_NEWNET);
  ::close(origin_);
}

}  // namespace sidecar::testing
