/*
 * Keeps a mutex-guarded list of event listeners and hands each emitted payload to those that match
 * by name and, for a targeted emit, by window. Handlers run on the emitting thread, in the order
 * they were registered, after the lock is released.
 */
#include "events.hpp"

#include <algorithm>

namespace velmora::fw {

EventId EventHub::listen(std::string name, EventTarget target, EventHandler handler) {
  return add(std::move(name), std::move(target), std::move(handler), false);
}

EventId EventHub::once(std::string name, EventTarget target, EventHandler handler) {
  return add(std::move(name), std::move(target), std::move(handler), true);
}

EventId EventHub::add(std::string name, EventTarget target, EventHandler handler, bool once) {
  std::lock_guard lock(mutex_);
  EventId id = next_id_++;
  listeners_.push_back({id, std::move(name), std::move(target), std::move(handler), once});
  return id;
}

// An unknown id is ignored. A delivery that has already copied the handler may still call it after
// this returns.
void EventHub::unlisten(EventId id) {
  std::lock_guard lock(mutex_);
  std::erase_if(listeners_, [id](const Listener& l) { return l.id == id; });
}

void EventHub::emit(std::string_view name, const std::string& payload) {
  deliver(name, std::nullopt, payload);
}

void EventHub::emit_to(std::string_view window, std::string_view name, const std::string& payload) {
  deliver(name, window, payload);
}

void EventHub::deliver(std::string_view name, std::optional<std::string_view> window,
                       const std::string& payload) {
  // Handlers are copied under the lock and called outside it, so they may listen, unlisten or emit
  // without deadlocking.
  std::vector<EventHandler> handlers;
  {
    std::lock_guard lock(mutex_);
    for (auto it = listeners_.begin(); it != listeners_.end();) {
      bool matches = it->name == name && (!window || it->target.window == *window);
      if (!matches) {
        ++it;
        continue;
      }
      handlers.push_back(it->handler);
      // Removing a one-time listener under the same lock that selects it keeps two concurrent
      // emits from both calling it.
      it = it->once ? listeners_.erase(it) : std::next(it);
    }
  }
  for (auto& handler : handlers) handler(payload);
}

std::size_t EventHub::listener_count(std::string_view name) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::count_if(
      listeners_.begin(), listeners_.end(), [name](const Listener& l) { return l.name == name; }));
}

}  // namespace velmora::fw
