// The sidecar's backup files: one SQLite copy per backup, named after its time and marked with
// the sidecar's application id, so a folder shared with other files only ever loses its own
// backups to retention.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sidecar::backup {

namespace fs = std::filesystem;
using json = nlohmann::json;

// "VLMB" in the SQLite header's application id field.
inline constexpr std::uint32_t kApplicationId = 0x564C4D42;
inline constexpr std::size_t kKeepNewest = 10;

// Why a backup operation was refused or failed; the routes give it a status.
struct BackupError : std::runtime_error {
  enum class Kind { BadRequest, NotFound, Failed };
  BackupError(Kind kind, const std::string& message) : std::runtime_error(message), kind(kind) {}
  Kind kind;
};

struct BackupInfo {
  std::int64_t timestamp = 0;  // milliseconds since the epoch, UTC
  fs::path path;
  std::uintmax_t size = 0;
  int file_count = 1;
};

// {timestamp, path, size, file_count}
json to_json(const BackupInfo& info);

// "velmora-backup-20250131T090500.000Z.db" for 2025-01-31 09:05:00.000 UTC.
std::string file_name(std::int64_t timestamp);
std::optional<std::int64_t> parse_file_name(std::string_view name);
// The file a copy is written to before it is checked and renamed to its final name.
std::string partial_name(std::int64_t timestamp);

// A regular file (not a link) with a backup's name and a SQLite header carrying our id.
bool is_own_backup(const fs::path& file);
// The folder's own backups, newest first.
std::vector<BackupInfo> list_backups(const fs::path& folder);
// Deletes the folder's own backups beyond the newest `keep`, and the partial files of copies
// that never finished. Nothing else in the folder is touched.
void apply_retention(const fs::path& folder, std::size_t keep);

// A backup's time as the clients send it: an ISO 8601 text in UTC ("2025-01-31T09:05:00.000Z",
// fraction optional) or a number of milliseconds.
std::optional<std::int64_t> parse_time(const json& value);

// A folder the user named: blank means none (the default); otherwise it must be an absolute
// path of an existing folder. Throws BackupError(BadRequest) for anything else.
std::optional<fs::path> named_folder(std::string_view text, std::string_view what);

}  // namespace sidecar::backup
