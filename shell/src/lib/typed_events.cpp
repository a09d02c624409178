/*
 * Ties two payload types to their event names, mounts that registry in the application state and
 * resolves names from it, ending the program when a lookup cannot succeed.
 */
#include "typed_events.hpp"

#include <unistd.h>

#include <cstdlib>

namespace velmora {

std::shared_ptr<EventRegistry> make_event_registry() {
  auto registry = std::make_shared<EventRegistry>();
  registry->add<LoadingWindowComplete>("loading-window-complete");
  registry->add<cli::SqliteMigrationProgress>("sqlite-migration-progress");
  return registry;
}

void describe_event_types(TypeCollection& types) {
  types.add(describe_loading_window_complete());
  types.add(cli::describe_migration_progress());
}

void mount_events(fw::App& app, std::shared_ptr<EventRegistry> registry) {
  app.state().manage(std::move(registry));
}

namespace detail {

void missing_event(std::string_view what) {
  std::string line = std::string(what) + "\n";
  // Written straight to the descriptor, with no buffer that the abort below could leave unflushed.
  [[maybe_unused]] auto written = ::write(STDERR_FILENO, line.data(), line.size());
  std::abort();
}

std::string registered_name(const EventRegistry::Entry& entry) {
  if (entry.plugin) return "plugin:" + *entry.plugin + ":" + entry.name;
  return entry.name;
}

}  // namespace detail

std::string loading_window_complete_event(fw::App& app) {
  // The lookup goes by the payload type; the string only fills the message of a failed lookup, so
  // changing it here does not rename the event.
  return event_name<LoadingWindowComplete>(app, "loading-window-complete");
}

std::string sqlite_migration_progress_event(fw::App& app) {
  return event_name<cli::SqliteMigrationProgress>(app, "sqlite-migration-progress");
}

}  // namespace velmora
