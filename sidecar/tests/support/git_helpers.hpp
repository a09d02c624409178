// Real git repositories for the tests of the git routes.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/file_helpers.hpp"

namespace sidecar::testing {

// Writes the script with a shell line on top and makes it runnable, replacing what the file held.
inline void executable(const std::filesystem::path& path, const std::string& script) {
  put(path, "#!/bin/sh\n" + script);
  ::chmod(path.c_str(), 0755);
}

// Runs git from the test itself and gives its output; unless `may_fail`, a failure is a failed
// expectation.
inline std::string git(const std::filesystem::path& repository, std::vector<std::string> args,
                       bool may_fail = false) {
  // The caller's first argument, the git command, ends up at index 3, which the failure message
  // below uses.
  args.insert(args.begin(), {"git", "-C", repository.string()});
  int out[2];
  if (::pipe(out) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    // A caller that allows failure gets the error text along with the output; otherwise it goes to
    // the test's own stderr.
    if (may_fail) ::dup2(out[1], STDERR_FILENO);
    ::close(out[0]);
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::execvp("git", argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  // Read to the end before waiting: a child with more output than the pipe holds would block and
  // never exit.
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, n);
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!may_fail) {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "git " << args[3];
  }
  return text;
}

// Leaves a repository without commits on branch main. Name, email and signing are set locally, so
// commits do not depend on the settings of the machine.
inline void make_repository(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  git(folder, {"init", "-q", "-b", "main"});
  git(folder, {"config", "user.name", "Ana Test"});
  git(folder, {"config", "user.email", "ana@example.org"});
  git(folder, {"config", "commit.gpgsign", "false"});
}

}  // namespace sidecar::testing
