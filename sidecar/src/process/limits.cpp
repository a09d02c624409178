#include "process/limits.hpp"

#include <sys/resource.h>

namespace sidecar::process {
namespace {

// Written once at start, before threads exist; read after fork.
rlimit inherited{};
bool raised = false;

}  // namespace

void raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
  inherited = limit;
  limit.rlim_cur = limit.rlim_max;
  raised = ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

void restore_inherited_limits() noexcept {
  if (raised) ::setrlimit(RLIMIT_NOFILE, &inherited);
}

}  // namespace sidecar::process
