/*
 * Fills a separate SQLite file from the live database, adjusts and checks it, and loads such a
 * file back over the live content. The copy runs in steps that each take the live lock, while the
 * way back is a single step under a lock the caller already holds. The methods that rewrite or
 * check a copy use its own connection alone, so they need no live lock.
 */
#include "store/copies.hpp"

#include <chrono>
#include <thread>
#include <utility>

#include "store/schema.hpp"

namespace sidecar::store {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

constexpr int kPagesPerStep = 256;        // 1 MiB of 4 KiB pages under the lock at a time
constexpr auto kPauseBetweenSteps = 1ms;  // lets waiting requests take the lock

}  // namespace

CopyFile::CopyFile(const std::filesystem::path& file, Mode mode) : file_(file) {
  int flags =
      mode == Mode::create ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY;
  // A failed open can still leave a handle. It is closed here, after its message is read, because
  // the destructor does not run when a constructor throws.
  if (sqlite3_open_v2(file.c_str(), &db_, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw DbError("cannot open " + file.string() + ": " + message);
  }
  sqlite3_busy_timeout(db_, 5000);
}

// The source is left with a null handle, which sqlite3_close accepts, so the connection is closed
// once.
CopyFile::CopyFile(CopyFile&& other) noexcept
    : file_(std::move(other.file_)), db_(std::exchange(other.db_, nullptr)) {}

CopyFile::~CopyFile() {
  sqlite3_close(db_);
}

void CopyFile::exec(const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    throw DbError(text);
  }
}

std::optional<std::string> CopyFile::first(const std::string& sql, const std::string& bound) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
    throw DbError(sqlite3_errmsg(db_));
  // An empty `bound` means the statement has no parameter to fill.
  if (!bound.empty()) sqlite3_bind_text(stmt, 1, bound.c_str(), -1, SQLITE_TRANSIENT);
  std::optional<std::string> out;
  int rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) {
    auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    out = text ? text : "";
  }
  // Finalizing ends the life of the column text, so `out` took its own copy before; it also
  // precedes the throw, so a failed step leaks no statement.
  sqlite3_finalize(stmt);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) throw DbError(sqlite3_errmsg(db_));
  return out;
}

void CopyFile::copy_from(Database& live, const std::atomic<bool>& stopping,
                         std::unique_lock<std::mutex>* hold) {
  sqlite3_backup* job = nullptr;
  {
    auto lock = live.lock();
    job = sqlite3_backup_init(db_, "main", live.handle(), "main");
  }
  if (!job) throw DbError(std::string("cannot start the copy: ") + sqlite3_errmsg(db_));
  for (;;) {
    // Taken anew each round. A database of 1000 pages needs four rounds, three of 256 pages and
    // one of 232, and the last round's lock is what `hold` receives.
    auto lock = live.lock();
    int rc = sqlite3_backup_step(job, kPagesPerStep);
    if (rc == SQLITE_DONE) {
      rc = sqlite3_backup_finish(job);
      if (rc != SQLITE_OK) throw DbError(std::string("the copy failed: ") + sqlite3_errstr(rc));
      if (hold) *hold = std::move(lock);
      return;
    }
    // Busy and locked are passing states, tried again after the pause. Completion is tested before
    // this, so a copy whose last step succeeds counts even if `stopping` is set by then.
    if ((rc != SQLITE_OK && rc != SQLITE_BUSY && rc != SQLITE_LOCKED) || stopping) {
      sqlite3_backup_finish(job);
      throw DbError(stopping ? std::string("the sidecar is stopping")
                             : std::string("the copy failed: ") + sqlite3_errstr(rc));
    }
    // Released before the sleep; left to the end of the scope, the lock would be held through the
    // pause.
    lock.unlock();
    std::this_thread::sleep_for(kPauseBetweenSteps);
  }
}

void CopyFile::use_rollback_journal() {
  if (first("PRAGMA journal_mode=DELETE") != "delete")
    throw DbError("cannot give " + file_.string() + " a rollback journal");
}

void CopyFile::rewrite_config(const std::string& key, const std::function<json(json)>& change) {
  auto stored = first("SELECT value FROM config WHERE key = ?", key);
  // A key without a row stays absent, and `change` is not called.
  if (!stored) return;
  json value = json::parse(*stored, nullptr, false);
  std::string changed = value.is_discarded() ? "{}" : change(std::move(value)).dump();
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, "UPDATE config SET value = ? WHERE key = ?", -1, &stmt, nullptr) !=
      SQLITE_OK) {
    throw DbError(sqlite3_errmsg(db_));
  }
  sqlite3_bind_text(stmt, 1, changed.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(stmt, 2, key.c_str(), -1, SQLITE_TRANSIENT);
  int rc = sqlite3_step(stmt);
  sqlite3_finalize(stmt);
  if (rc != SQLITE_DONE) throw DbError(sqlite3_errmsg(db_));
}

void CopyFile::set_application_id(std::uint32_t id) {
  exec("PRAGMA application_id=" + std::to_string(static_cast<std::int32_t>(id)));
}

void CopyFile::vacuum() {
  exec("VACUUM");
}

std::optional<std::string> CopyFile::integrity_problem() {
  try {
    auto verdict = first("PRAGMA integrity_check");
    if (verdict == "ok") return std::nullopt;
    return verdict.value_or("no answer");
  } catch (const DbError& error) {
    return error.what();
  }
}

std::optional<std::string> CopyFile::foreign_schema_problem() {
  distrust_schema(db_);
  return schema_problem(db_, SchemaCheck::exact);
}

void CopyFile::close() {
  // On failure `db_` keeps the handle, so the destructor still tries to close it.
  if (sqlite3_close(db_) != SQLITE_OK) throw DbError(sqlite3_errmsg(db_));
  db_ = nullptr;
}

void replace_live(Database& live, CopyFile& source) {
  sqlite3_backup* job = sqlite3_backup_init(live.handle(), "main", source.db_, "main");
  if (!job)
    throw DbError(std::string("cannot start the restore: ") + sqlite3_errmsg(live.handle()));
  // -1 copies all remaining pages in one call, so no other holder of the lock sees a half-restored
  // database.
  int rc = sqlite3_backup_step(job, -1);
  int finished = sqlite3_backup_finish(job);
  if (rc != SQLITE_DONE || finished != SQLITE_OK) {
    // The step's own error is reported first; the result of finishing matters only when the step
    // reached the end.
    throw DbError(std::string("the restore failed: ") +
                  sqlite3_errstr(rc != SQLITE_DONE ? rc : finished));
  }
}

}  // namespace sidecar::store
