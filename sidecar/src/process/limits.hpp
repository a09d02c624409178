// The descriptor limit: the sidecar raises its own, the programs it starts get the one it
// inherited.
#pragma once

namespace sidecar::process {

// Raises the soft limit on open descriptors to the hard limit and remembers the inherited one.
// Call once at start, before any thread runs.
void raise_descriptor_limit();

// Puts the inherited soft limit back; async-signal-safe, for a child between fork and exec.
// Programs that walk every possible descriptor must not pay for the sidecar's limit.
void restore_inherited_limits() noexcept;

}  // namespace sidecar::process
