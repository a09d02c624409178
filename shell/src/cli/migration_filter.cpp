#include "migration_filter.hpp"

#include <cstdint>

#include "cli/text.hpp"
#include "lib/typed_events.hpp"

namespace velmora::cli {

namespace {

// ASCII digits with one optional leading "+", 0 to 255.
std::optional<std::uint8_t> read_percent(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 255) return std::nullopt;
  }
  return static_cast<std::uint8_t>(value);
}

}  // namespace

std::optional<MigrationLine> read_migration_line(std::string_view line) {
  if (!line.starts_with(kMigrationPrefix)) return std::nullopt;
  std::string_view rest = trim_unicode_space(line.substr(kMigrationPrefix.size()));
  if (auto percent = read_percent(rest)) return MigrationLine{MigrationInProgress{*percent}};
  if (rest == "done") return MigrationLine{MigrationDone{}};
  return MigrationLine{};
}

std::optional<server::SidecarEvent> parse_migration_progress_line(MigrationFilter& filter,
                                                                  server::SidecarEvent event) {
  using Kind = server::SidecarEvent::Kind;
  if (filter.done || (event.kind != Kind::Stdout && event.kind != Kind::Stderr)) return event;
  auto migration = read_migration_line(event.text);
  if (!migration) return event;
  if (!migration->progress) return std::nullopt;
  if (std::holds_alternative<MigrationDone>(*migration->progress)) {
    filter.done = true;
    if (filter.done_seen) filter.done_seen->set();
  }
  if (auto app = filter.app.lock()) emit_typed(*app, *migration->progress);
  return std::nullopt;
}

}  // namespace velmora::cli
