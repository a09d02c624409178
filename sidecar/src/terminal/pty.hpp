// One login shell on a pseudo-terminal. The shell leads its own session; ending the terminal
// kills everything still in that session and reaps the shell.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

namespace sidecar::terminal {

struct Size {
  unsigned short cols = 80;
  unsigned short rows = 24;
};

struct PtyOptions {
  std::filesystem::path shell;  // started as a login shell
  std::filesystem::path cwd;
  std::vector<std::string> env;  // the whole environment
  Size size;
};

class Pty {
 public:
  // The shell running, or why it could not be started.
  static std::variant<std::unique_ptr<Pty>, std::string> start(const PtyOptions& options);

  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
  ~Pty();

  pid_t pid() const { return pid_; }
  // A descriptor of its own on the terminal's controller side (close-on-exec), for reading and
  // writing; -1 once the terminal has ended.
  int duplicate_controller() const;
  bool resize(Size size);
  // Kills every process of the shell's session and reaps the shell. Safe to call again.
  void end();

 private:
  Pty(pid_t pid, int controller) : pid_(pid), controller_(controller) {}

  const pid_t pid_;
  mutable std::mutex mutex_;
  int controller_;  // guarded by mutex_; -1 once ended
};

// The user's login shell: the password database's entry, else $SHELL, else /bin/sh.
std::filesystem::path login_shell();

}  // namespace sidecar::terminal
