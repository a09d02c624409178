#include "store/db.hpp"

#include <sys/stat.h>

#include "store/schema.hpp"

namespace sidecar::store {

void throw_sqlite(sqlite3* db, std::string_view what) {
  throw DbError(std::string(what) + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

Statement::~Statement() {
  if (stmt_) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
}

Statement& Statement::bind(int index, std::string_view text) {
  if (sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                        SQLITE_TRANSIENT) != SQLITE_OK) {
    throw_sqlite(sqlite3_db_handle(stmt_), "bind");
  }
  return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
  sqlite3_bind_int64(stmt_, index, value);
  return *this;
}

Statement& Statement::bind(int index, std::optional<std::int64_t> value) {
  return value ? bind(index, *value) : bind_null(index);
}

Statement& Statement::bind(int index, const std::optional<std::string>& text) {
  return text ? bind(index, std::string_view(*text)) : bind_null(index);
}

Statement& Statement::bind_null(int index) {
  sqlite3_bind_null(stmt_, index);
  return *this;
}

Statement& Statement::bind_real(int index, std::optional<double> value) {
  if (!value) return bind_null(index);
  sqlite3_bind_double(stmt_, index, *value);
  return *this;
}

bool Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw_sqlite(sqlite3_db_handle(stmt_), "step");
}

void Statement::run() {
  while (step()) {
  }
}

std::string Statement::text(int column) const {
  auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  return data ? std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)))
              : std::string();
}

std::string_view Statement::text_view(int column) const {
  auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  return data
             ? std::string_view(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)))
             : std::string_view();
}

std::optional<std::string> Statement::optional_text(int column) const {
  if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
  return text(column);
}

std::int64_t Statement::integer(int column) const {
  return sqlite3_column_int64(stmt_, column);
}

std::optional<std::int64_t> Statement::optional_integer(int column) const {
  if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
  return integer(column);
}

std::optional<double> Statement::optional_real(int column) const {
  if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_double(stmt_, column);
}

std::unique_ptr<Database> Database::open(const std::filesystem::path& file,
                                         const Progress& on_progress) {
  sqlite3* raw = nullptr;
  int rc =
      sqlite3_open_v2(file.c_str(), &raw,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = raw ? sqlite3_errmsg(raw) : "out of memory";
    sqlite3_close(raw);
    throw DbError("cannot open " + file.string() + ": " + message);
  }
  std::unique_ptr<Database> db(new Database(raw));
  // Provider keys live here: only the user may read the file and its journal.
  ::chmod(file.c_str(), 0600);
  sqlite3_busy_timeout(raw, 5000);
  // Before anything is written: a file with missing tables or a version that never existed is
  // refused whole rather than failing request by request.
  if (auto problem = schema_problem(raw, SchemaCheck::usable))
    throw DbError("cannot use " + file.string() + ": it " + *problem);
  db->exec("PRAGMA journal_mode=WAL");
  // With WAL, NORMAL keeps every committed change through a crash or kill of the process (the
  // log is in the OS's hands at commit); only a power loss may undo the last commits, never
  // corrupt the file. FULL would add an fsync to every write on the prompt's road.
  db->exec("PRAGMA synchronous=NORMAL");
  db->exec("PRAGMA foreign_keys=ON");
  db->migrate(on_progress);
  if (sqlite3_open_v2(file.c_str(), &db->watch_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK ||
      sqlite3_prepare_v3(db->watch_, "PRAGMA data_version", -1, SQLITE_PREPARE_PERSISTENT,
                         &db->watch_version_, nullptr) != SQLITE_OK) {
    std::string message = db->watch_ ? sqlite3_errmsg(db->watch_) : "out of memory";
    throw DbError("cannot open " + file.string() + ": " + message);
  }
  sqlite3_busy_timeout(db->watch_, 5000);
  return db;
}

Database::~Database() {
  // The watching connection goes first, so that the last one to close, which checkpoints
  // the log and removes it, is the one that writes.
  sqlite3_finalize(watch_version_);
  sqlite3_close(watch_);
  for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
  sqlite3_close(db_);
}

Statement Database::prepare(std::string_view sql) {
  auto found = cache_.find(sql);
  if (found != cache_.end()) return Statement(found->second);
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                         &stmt, nullptr) != SQLITE_OK) {
    throw_sqlite(db_, "prepare");
  }
  cache_.emplace(std::string(sql), stmt);
  return Statement(stmt);
}

void Database::exec(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message ? message : "unknown error";
    sqlite3_free(message);
    throw DbError(text);
  }
}

int Database::schema_version() {
  auto stmt = prepare("PRAGMA user_version");
  return stmt.step() ? static_cast<int>(stmt.integer(0)) : 0;
}

std::int64_t Database::data_version() {
  std::lock_guard lock(watch_mutex_);
  int rc = sqlite3_step(watch_version_);
  std::int64_t version = rc == SQLITE_ROW ? sqlite3_column_int64(watch_version_, 0) : -1;
  sqlite3_reset(watch_version_);
  if (rc != SQLITE_ROW) throw_sqlite(watch_, "data_version");
  return version;
}

int Database::latest_schema_version() {
  return migrations().back().version;
}

void Database::migrate(const Progress& on_progress) {
  int current = schema_version();
  if (current > latest_schema_version()) {
    throw DbError("the database was written by a newer version (schema " + std::to_string(current) +
                  ")");
  }
  const auto& list = migrations();
  std::size_t total = 0;
  for (const auto& m : list) total += m.version > current ? 1 : 0;
  std::size_t done = 0;
  if (total && on_progress) on_progress(0);
  for (const auto& m : list) {
    if (m.version <= current) continue;
    transaction([&] {
      exec(m.sql);
      exec(("PRAGMA user_version=" + std::to_string(m.version)).c_str());
    });
    ++done;
    if (on_progress) on_progress(static_cast<int>(done * 100 / total));
  }
}

}  // namespace sidecar::store
