// Copies of the database in files of their own, as backups keep them. A copy is written from
// the live connection with SQLite's online backup in small steps, each under the database's
// lock, so requests go on while it is written; it is read back into the live connection whole.
// Every failure throws DbError with its reason.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "store/db.hpp"

namespace sidecar::store {

// A connection of its own to a copy, used by one thread alone.
class CopyFile {
 public:
  enum class Mode { read_only, create };  // create: read and write, made when missing

  CopyFile(const std::filesystem::path& file, Mode mode);
  CopyFile(CopyFile&& other) noexcept;
  CopyFile(const CopyFile&) = delete;
  CopyFile& operator=(const CopyFile&) = delete;
  ~CopyFile();

  // Writes the whole of `live` into this file, taking its lock for one step at a time with a
  // pause between steps; ends early, with "the sidecar is stopping", once `stopping` is set.
  // With `hold`, returns with the live database's lock held in it (taken for the last step), so
  // nothing is written between the copy and what the caller does next.
  void copy_from(Database& live, const std::atomic<bool>& stopping,
                 std::unique_lock<std::mutex>* hold = nullptr);

  // A plain file: a rollback journal in place of a write-ahead log.
  void use_rollback_journal();
  // Rewrites the configuration member `key` through `change`; an unreadable one is emptied.
  void rewrite_config(const std::string& key,
                      const std::function<nlohmann::json(nlohmann::json)>& change);
  void set_application_id(std::uint32_t id);
  // Rewrites every page, so nothing deleted survives in free or unused space.
  void vacuum();
  // SQLite's verdict of the integrity check when it is not "ok"; a file too damaged to be
  // checked at all answers with an error, which is the verdict then.
  std::optional<std::string> integrity_problem();
  // For a file from elsewhere: its schema loses the power to call functions with side effects,
  // and why it does not hold exactly the schema of its version (schema_problem, exact).
  std::optional<std::string> foreign_schema_problem();
  void close();

 private:
  friend void replace_live(Database& live, CopyFile& source);

  void exec(const std::string& sql);
  // The first column of the first row, as text; nullopt when there is no row.
  std::optional<std::string> first(const std::string& sql, const std::string& bound = {});

  std::filesystem::path file_;
  sqlite3* db_ = nullptr;
};

// Replaces the content of `live` with the copy's; caller holds live.lock().
void replace_live(Database& live, CopyFile& source);

}  // namespace sidecar::store
