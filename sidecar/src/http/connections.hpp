// The open connections of every listener of the process, capped so that idle clients cannot use
// up its descriptors: at the cap, a new connection closes the one idle the longest. Idle means
// waiting for a request head, reading a refused request's body or draining before the close;
// a connection at work for an authenticated request is never closed for another.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <unordered_map>

namespace sidecar::http {

class OpenConnections {
 public:
  using Id = std::uint64_t;
  using Clock = std::chrono::steady_clock;
  // Since when a connection idles, in Clock's ticks, or kBusy. The connection sets its own with
  // every request, without the registry's lock; only a new connection at the cap reads them.
  using IdleSince = std::atomic<Clock::rep>;
  static constexpr Clock::rep kBusy = std::numeric_limits<Clock::rep>::max();

  explicit OpenConnections(std::size_t cap) : cap_(cap) {}

  // The process's own, its cap set by the descriptor limit at first use.
  static OpenConnections& process();

  std::size_t cap() const { return cap_; }
  // Counts in a new connection, idle from now on. `close` closes it if it is still idle; it is
  // called from any thread, and never with the registry's lock held. `idle_since` is read until
  // remove().
  Id admit(std::function<void()> close, IdleSince& idle_since);
  static void set_idle(IdleSince& idle_since, bool idle);
  void remove(Id id);

 private:
  struct Entry {
    std::function<void()> close;
    IdleSince* idle_since;
  };

  const std::size_t cap_;
  std::mutex mutex_;
  std::unordered_map<Id, Entry> open_;
  Id next_id_ = 0;
};

}  // namespace sidecar::http
