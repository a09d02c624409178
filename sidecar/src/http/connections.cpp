#include "http/connections.hpp"

#include <sys/resource.h>

#include <algorithm>

namespace sidecar::http {
namespace {

// Far more than the interface and a few devices open; the descriptor limit may lower it.
constexpr std::size_t kMostConnections = 512;
constexpr std::size_t kFewestConnections = 16;

// Half the descriptors, so that databases, pipes, terminals and provider requests keep the rest.
std::size_t connection_cap() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
    return kMostConnections;
  return std::clamp<std::size_t>(limit.rlim_cur / 2, kFewestConnections, kMostConnections);
}

}  // namespace

OpenConnections& OpenConnections::process() {
  // Never destroyed: connections may end on the event loop's threads as the process exits.
  static auto* open = new OpenConnections(connection_cap());
  return *open;
}

OpenConnections::Id OpenConnections::admit(std::function<void()> close) {
  std::function<void()> evict;
  Id id = 0;
  {
    std::lock_guard lock(mutex_);
    if (open_.size() >= cap_) {
      auto longest = open_.end();
      for (auto entry = open_.begin(); entry != open_.end(); ++entry) {
        if (!entry->second.idle_since) continue;
        if (longest == open_.end() || *entry->second.idle_since < *longest->second.idle_since)
          longest = entry;
      }
      if (longest != open_.end()) {
        // Not chosen again while its close is on the way.
        longest->second.idle_since.reset();
        evict = longest->second.close;
      }
    }
    id = ++next_id_;
    open_.emplace(id, Entry{std::move(close), Clock::now()});
  }
  if (evict) evict();
  return id;
}

void OpenConnections::set_idle(Id id, bool idle) {
  std::lock_guard lock(mutex_);
  auto entry = open_.find(id);
  if (entry == open_.end()) return;
  if (!idle) {
    entry->second.idle_since.reset();
  } else if (!entry->second.idle_since) {
    entry->second.idle_since = Clock::now();
  }
}

void OpenConnections::remove(Id id) {
  std::lock_guard lock(mutex_);
  open_.erase(id);
}

}  // namespace sidecar::http
