// The open connections of every listener of the process, capped so that idle clients cannot use
// up its descriptors: at the cap, a new connection closes the one idle the longest. Idle means
// waiting for a request head, reading a refused request's body or draining before the close;
// a connection at work for an authenticated request is never closed for another.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace sidecar::http {

class OpenConnections {
 public:
  using Id = std::uint64_t;

  explicit OpenConnections(std::size_t cap) : cap_(cap) {}

  // The process's own, its cap set by the descriptor limit at first use.
  static OpenConnections& process();

  std::size_t cap() const { return cap_; }
  // Counts in a new connection, idle from now on. `close` closes it if it is still idle; it is
  // called from any thread, and never with the registry's lock held.
  Id admit(std::function<void()> close);
  void set_idle(Id id, bool idle);
  void remove(Id id);

 private:
  using Clock = std::chrono::steady_clock;
  struct Entry {
    std::function<void()> close;
    std::optional<Clock::time_point> idle_since;
  };

  const std::size_t cap_;
  std::mutex mutex_;
  std::unordered_map<Id, Entry> open_;
  Id next_id_ = 0;
};

}  // namespace sidecar::http
