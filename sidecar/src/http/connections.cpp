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

OpenConnections::Id OpenConnections::admit(std::function<void()> close, IdleSince& idle_since) {
  idle_since = Clock::now().time_since_epoch().count();
  std::function<void()> evict;
  Id id = 0;
  {
    std::lock_guard lock(mutex_);
    if (open_.size() >= cap_) {
      Entry* longest = nullptr;
      Clock::rep longest_since = kBusy;
      for (auto& [other, entry] : open_) {
        Clock::rep since = entry.idle_since->load();
        if (since < longest_since) {
          longest = &entry;
          longest_since = since;
        }
      }
      // Not chosen again while its close is on the way, unless it idles anew.
      if (longest && longest->idle_since->compare_exchange_strong(longest_since, kBusy))
        evict = longest->close;
    }
    id = ++next_id_;
    open_.emplace(id, Entry{std::move(close), &idle_since});
  }
  if (evict) evict();
  return id;
}

void OpenConnections::set_idle(IdleSince& idle_since, bool idle) {
  idle_since = idle ? Clock::now().time_since_epoch().count() : kBusy;
}

void OpenConnections::remove(Id id) {
  std::lock_guard lock(mutex_);
  open_.erase(id);
}

}  // namespace sidecar::http
