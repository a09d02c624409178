// Events with typed payloads: a registry, mounted into the application state, maps each
// payload type to the name it was registered under; emit and listen go through it.
#pragma once

#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>
#include <typeindex>
#include <unordered_map>

#include "cli/sqlite_migration.hpp"
#include "framework/app.hpp"
#include "init_records.hpp"

namespace velmora {

// How each event payload is written and read.
template <class T>
struct EventPayload;

template <>
struct EventPayload<LoadingWindowComplete> {
  static std::string write(const LoadingWindowComplete& value) {
    return serialize_loading_window_complete(value);
  }
  static fw::Result<LoadingWindowComplete> read(std::string_view json) {
    return deserialize_loading_window_complete(json);
  }
};

template <>
struct EventPayload<cli::SqliteMigrationProgress> {
  static std::string write(const cli::SqliteMigrationProgress& value) {
    return cli::serialize_migration_progress(value);
  }
  static fw::Result<cli::SqliteMigrationProgress> read(std::string_view json) {
    return cli::deserialize_migration_progress(json);
  }
};

class EventRegistry {
 public:
  struct Entry {
    std::string name;
    std::optional<std::string> plugin;
  };

  template <class T>
  void add(std::string name, std::optional<std::string> plugin = std::nullopt) {
    std::unique_lock lock(mutex_);
    entries_[std::type_index(typeid(T))] = {std::move(name), std::move(plugin)};
  }

  template <class T>
  std::optional<Entry> find() const {
    std::shared_lock lock(mutex_);
    auto found = entries_.find(std::type_index(typeid(T)));
    if (found == entries_.end()) return std::nullopt;
    return found->second;
  }

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::type_index, Entry> entries_;
};

// The registry with the system's two events.
std::shared_ptr<EventRegistry> make_event_registry();
// The two events' payload types, for the interface's bindings.
void describe_event_types(TypeCollection& types);
// Puts the registry into the application state (the setup hook's step).
void mount_events(fw::App& app, std::shared_ptr<EventRegistry> registry);

namespace detail {
// Stops the program: the registry was not mounted, or the type was never registered.
[[noreturn]] void missing_event(std::string_view what);
std::string registered_name(const EventRegistry::Entry& entry);
}  // namespace detail

// The name `T` was registered under: the plain name, or "plugin:{plugin}:{name}".
template <class T>
std::string event_name(fw::App& app, std::string_view type_name) {
  auto registry = app.state().get<EventRegistry>();
  if (!registry) {
    detail::missing_event(
        "event registry not found in the application state; were the events mounted?");
  }
  auto entry = registry->find<T>();
  if (!entry) detail::missing_event("Event " + std::string(type_name) + " not found in registry!");
  return detail::registered_name(*entry);
}

std::string loading_window_complete_event(fw::App& app);
std::string sqlite_migration_progress_event(fw::App& app);

template <class T>
std::string typed_event_name(fw::App& app);
template <>
inline std::string typed_event_name<LoadingWindowComplete>(fw::App& app) {
  return loading_window_complete_event(app);
}
template <>
inline std::string typed_event_name<cli::SqliteMigrationProgress>(fw::App& app) {
  return sqlite_migration_progress_event(app);
}

// Emits to every listener of the application.
template <class T>
void emit_typed(fw::App& app, const T& payload) {
  app.events().emit(typed_event_name<T>(app), EventPayload<T>::write(payload));
}

// Listeners of the application target; a payload that does not read as T reaches the
// listener as an error.
template <class T>
fw::EventId listen_typed(fw::App& app, std::function<void(fw::Result<T>)> listener) {
  return app.events().listen(typed_event_name<T>(app), fw::EventTarget::app(),
                             [listener = std::move(listener)](const std::string& payload) {
                               listener(EventPayload<T>::read(payload));
                             });
}

template <class T>
fw::EventId once_typed(fw::App& app, std::function<void(fw::Result<T>)> listener) {
  return app.events().once(typed_event_name<T>(app), fw::EventTarget::app(),
                           [listener = std::move(listener)](const std::string& payload) {
                             listener(EventPayload<T>::read(payload));
                           });
}

}  // namespace velmora
