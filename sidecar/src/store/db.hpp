// A small RAII layer over SQLite: one connection, prepared statements only, transactions,
// and versioned migrations. The connection is shared by every request; `lock()` serialises
// access to it (statements are short, and WAL keeps readers of other processes unblocked).
// The kernel tells when the file has changed (data_version()).
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace sidecar::store {

struct DbError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Statement {
 public:
  explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
  Statement(Statement&& other) noexcept : stmt_(std::exchange(other.stmt_, nullptr)) {}
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  // Cached statements are owned by the database; this only resets them for reuse.
  ~Statement();

  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, const std::string& text) {
    return bind(index, std::string_view(text));
  }
  Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, std::optional<std::int64_t> value);
  Statement& bind(int index, const std::optional<std::string>& text);
  Statement& bind_null(int index);
  Statement& bind_real(int index, std::optional<double> value);

  bool step();  // true while a row is there
  void run();   // steps to the end

  std::string text(int column) const;
  // The column's text without a copy, valid until the next step.
  std::string_view text_view(int column) const;
  std::optional<std::string> optional_text(int column) const;
  std::int64_t integer(int column) const;
  std::optional<std::int64_t> optional_integer(int column) const;
  std::optional<double> optional_real(int column) const;

 private:
  sqlite3_stmt* stmt_;
};

class Database {
 public:
  using Progress = std::function<void(int percent)>;

  // Opens (creating when needed) and migrates. `on_progress` runs after each migration step.
  static std::unique_ptr<Database> open(const std::filesystem::path& file,
                                        const Progress& on_progress);
  ~Database();

  std::unique_lock<std::mutex> lock() { return std::unique_lock(mutex_); }

  // Caller holds lock().
  Statement prepare(std::string_view sql);
  void exec(const char* sql);
  std::int64_t changes() const { return sqlite3_changes64(db_); }

  // Runs `body` in one write transaction (caller holds lock()); rolls back when it throws.
  template <typename F>
  auto transaction(F&& body) {
    exec("BEGIN IMMEDIATE");
    try {
      if constexpr (std::is_void_v<decltype(body())>) {
        body();
        exec("COMMIT");
      } else {
        auto result = body();
        exec("COMMIT");
        return result;
      }
    } catch (...) {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
  }

  int schema_version();
  static int latest_schema_version();

  // A number that changes whenever a change to the file is committed, by this connection or
  // any other (another program's too). Needs no lock(), and costs no query.
  std::int64_t data_version();

  // The raw connection, for the copies of the database (store/copies.hpp); caller holds
  // lock().
  sqlite3* handle() { return db_; }
  // The database's file; empty for one in memory. Caller holds lock().
  std::filesystem::path file();
  // Runs the migrations that a database restored from an older copy lacks; caller holds lock().
  void upgrade() { migrate(nullptr); }

 private:
  explicit Database(sqlite3* db) : db_(db) {}
  void migrate(const Progress& on_progress);
  void watch(const std::filesystem::path& file);

  sqlite3* db_;
  std::mutex mutex_;
  std::map<std::string, sqlite3_stmt*, std::less<>> cache_;
  // Writes to the file and its log, by any process, queue an event here (inotify) before the
  // write returns: a commit that ended before a request began is seen by it.
  int changes_fd_ = -1;
  std::atomic<bool> watched_ = false;
  std::atomic<std::int64_t> version_ = 0;
  std::atomic<bool> draining_ = false;  // between taking events and counting them
  std::mutex drain_mutex_;
};

[[noreturn]] void throw_sqlite(sqlite3* db, std::string_view what);

}  // namespace sidecar::store
