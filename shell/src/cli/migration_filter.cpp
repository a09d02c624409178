/*
 * Recognises migration lines in the sidecar's output and turns them into progress events for the
 * application. The filter's state carries across calls: once the end is seen, its done flag lets
 * every later event pass through untouched.
 */
#include "migration_filter.hpp"

#include <cstdint>

#include "lib/typed_events.hpp"
#include "text/text.hpp"

namespace velmora::cli {

std::optional<MigrationLine> read_migration_line(std::string_view line) {
  if (!line.starts_with(kMigrationPrefix)) return std::nullopt;
  std::string_view rest = text::trim_white_space(line.substr(kMigrationPrefix.size()));
  // "sqlite-migration: 42" leaves "42" after the trim and reports 42 percent.
  if (auto percent = text::parse_unsigned_decimal<std::uint8_t>(rest))
    return MigrationLine{MigrationInProgress{*percent}};
  if (rest == "done") return MigrationLine{MigrationDone{}};
  // Prefixed but unreadable: the filter below swallows such a line without emitting an event.
  return MigrationLine{};
}

std::optional<server::SidecarEvent> parse_migration_progress_line(MigrationFilter& filter,
                                                                  server::SidecarEvent event) {
  using Kind = server::SidecarEvent::Kind;
  if (filter.done || (event.kind != Kind::Stdout && event.kind != Kind::Stderr)) return event;
  auto migration = read_migration_line(event.text);
  if (!migration) return event;
  if (!migration->progress) return std::nullopt;
  const bool done = std::holds_alternative<MigrationDone>(*migration->progress);
  if (done) filter.done = true;
  // With the application gone nothing is emitted, yet the line is still consumed.
  if (auto app = filter.app.lock()) emit_typed(*app, *migration->progress);
  // Signalled only after delivery: the wait that it ends removes the progress listener, which
  // must have published this last event before it goes.
  if (done && filter.done_seen) filter.done_seen->set();
  return std::nullopt;
}

}  // namespace velmora::cli
