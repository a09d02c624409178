#include "store/db.hpp"

#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>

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
  db->watch(file);
  return db;
}

// Every commit writes the log (the database file itself, in another journal mode), with
// write(), never through a mapping. The log exists from the first transaction on and stays
// while this connection is open.
void Database::watch(const std::filesystem::path& file) {
  changes_fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (changes_fd_ < 0) return;
  constexpr std::uint32_t kEvents = IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
  std::filesystem::path log = file;
  log += "-wal";
  watched_ = ::inotify_add_watch(changes_fd_, file.c_str(), kEvents) >= 0 &&
             ::inotify_add_watch(changes_fd_, log.c_str(), kEvents) >= 0;
}

Database::~Database() {
  if (changes_fd_ >= 0) ::close(changes_fd_);
  for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
  sqlite3_close(db_);
}

std::filesystem::path Database::file() {
  const char* name = sqlite3_db_filename(db_, "main");
  return name ? std::filesystem::path(name) : std::filesystem::path();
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
  // Without a watch nothing can be known: every call is a new version.
  if (!watched_) return ++version_;
  int queued = 0;
  if (::ioctl(changes_fd_, FIONREAD, &queued) == 0 && queued == 0 && !draining_) return version_;
  // The count moves after the events are taken, and whoever finds the queue emptied while
  // that is under way waits for it: nobody reads the old number after a change was taken.
  std::lock_guard lock(drain_mutex_);
  draining_ = true;
  alignas(inotify_event) std::array<char, 4096> events;
  bool changed = false;
  for (ssize_t n; (n = ::read(changes_fd_, events.data(), events.size())) > 0;) {
    changed = true;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events.data() + at);
      // A file removed is watched no more: from then on, every call is new.
      if (event->mask & IN_IGNORED) watched_ = false;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  if (changed) ++version_;
  draining_ = false;
  return version_;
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
