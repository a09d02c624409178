// The event facility shared by the shell and its pages. Payloads travel as JSON text.
// A listener belongs to a target: the application itself or one window. An emission to
// every listener reaches all targets; an emission to one window reaches only that window's.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::fw {

using EventId = std::uint64_t;
using EventHandler = std::function<void(const std::string& payload)>;

struct EventTarget {
  // Empty for the application target, else the window's label.
  std::string window;

  static EventTarget app() { return {}; }
  static EventTarget of_window(std::string label) { return {std::move(label)}; }
  bool is_app() const { return window.empty(); }
};

class EventHub {
 public:
  EventId listen(std::string name, EventTarget target, EventHandler handler);
  // Like listen, but the listener removes itself before its first call.
  EventId once(std::string name, EventTarget target, EventHandler handler);
  void unlisten(EventId id);

  // Handlers run on the emitting thread, outside the hub's lock, so they may listen or
  // unlisten themselves. Emitting never fails for lack of listeners.
  void emit(std::string_view name, const std::string& payload);
  void emit_to(std::string_view window, std::string_view name, const std::string& payload);

  std::size_t listener_count(std::string_view name) const;

 private:
  struct Listener {
    EventId id;
    std::string name;
    EventTarget target;
    EventHandler handler;
    bool once;
  };

  EventId add(std::string name, EventTarget target, EventHandler handler, bool once);
  void deliver(std::string_view name, std::optional<std::string_view> window,
               const std::string& payload);

  mutable std::mutex mutex_;
  std::vector<Listener> listeners_;
  EventId next_id_ = 1;
};

}  // namespace velmora::fw
