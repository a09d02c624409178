/*
 * Ties a freshly forked child to its parent's life and resets its signal state before exec.
 */
#include "process/after_fork.hpp"

#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <initializer_list>

namespace sidecar::process {

void after_fork(pid_t parent, bool job_control) noexcept {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The death signal covers only a parent that dies after the prctl call; one that died earlier
  // shows as a changed parent pid.
  if (::getppid() != parent) ::_exit(127);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  for (int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD})
    ::sigaction(signal, &defaults, nullptr);
  if (job_control) {
    for (int signal : {SIGTSTP, SIGTTIN, SIGTTOU}) ::sigaction(signal, &defaults, nullptr);
  }
}

}  // namespace sidecar::process
