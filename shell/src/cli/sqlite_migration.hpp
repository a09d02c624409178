// The sidecar's migration progress, as the payload of "sqlite-migration-progress".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "framework/result.hpp"
#include "lib/type_registry.hpp"

namespace velmora::cli {

struct MigrationInProgress {
  std::uint8_t percent;  // as reported; 0 to 255, not checked against 100
  bool operator==(const MigrationInProgress&) const = default;
};
struct MigrationDone {
  bool operator==(const MigrationDone&) const = default;
};

using SqliteMigrationProgress = std::variant<MigrationInProgress, MigrationDone>;

// {"type":"InProgress","value":42} or {"type":"Done"}.
std::string serialize_migration_progress(const SqliteMigrationProgress& progress);
// The object form (keys in any order, others skipped, none twice) or the array form
// [tag, value]; "InProgress" needs an integer 0 to 255, "Done" a missing or null value.
fw::Result<SqliteMigrationProgress> deserialize_migration_progress(std::string_view json);

TypeDescription describe_migration_progress();

}  // namespace velmora::cli
