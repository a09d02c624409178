// The first steps of every child the sidecar starts, between fork and exec.
#pragma once

#include <sys/types.h>

namespace sidecar::process {

// In the child: it dies with the sidecar even when the sidecar is killed outright, and ends at
// once (127) when the sidecar `parent` has gone already; it blocks no signal, and the signals
// the sidecar handles or ignores take their default action again (a program must not inherit
// an ignored SIGPIPE), with `job_control` the terminal's stop signals too. Only
// async-signal-safe calls: the sidecar has threads.
void after_fork(pid_t parent, bool job_control) noexcept;

}  // namespace sidecar::process
