// The sidecar's migration lines: "sqlite-migration:" followed by a percentage or "done".
// Until the end is reported they are consumed and turned into "sqlite-migration-progress"
// events; every other line, and every line after the end, passes on to the log.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "cli/sqlite_migration.hpp"
#include "framework/app.hpp"
#include "server/async_event.hpp"
#include "server/sidecar_event.hpp"

namespace velmora::cli {

inline constexpr std::string_view kMigrationPrefix = "sqlite-migration:";

// What a prefixed line reports: a percentage, the end, or nothing readable (nullopt). Lines
// without the prefix are not migration lines at all.
struct MigrationLine {
  std::optional<SqliteMigrationProgress> progress;
};
std::optional<MigrationLine> read_migration_line(std::string_view line);

struct MigrationFilter {
  // Weak, so the sidecar's tasks do not keep the application alive.
  std::weak_ptr<fw::App> app;
  bool done = false;
  // Set with the done flag, for waiters that may have missed the event itself.
  std::shared_ptr<server::AsyncEvent> done_seen;
};

// The event to pass on, or nullopt when the line was consumed.
std::optional<server::SidecarEvent> parse_migration_progress_line(MigrationFilter& filter,
                                                                  server::SidecarEvent event);

}  // namespace velmora::cli
