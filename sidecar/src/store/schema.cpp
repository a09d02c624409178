/*
 * Decides whether a database file fits the schema of the version it claims. It reads the file's
 * sqlite_master into a map by name, builds the same map from the migrations in a database in
 * memory, and compares the two. Problems with the file come back as text that completes a
 * sentence, while a failure to build the expected schema throws, since that does not concern the
 * file.
 */
#include "store/schema.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <stdexcept>

namespace sidecar::store {
namespace {

struct SchemaObject {
  std::string type;
  std::string table;
  std::string sql;  // white space collapsed, so that indentation never counts

  bool operator==(const SchemaObject&) const = default;
};
using Schema = std::map<std::string, SchemaObject>;  // by name

struct CloseConnection {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};

std::string collapsed(const unsigned char* text) {
  std::string out;
  bool space = false;
  // Leading white space is dropped, trailing white space is never added, and a run within the text
  // becomes one space. A null text, which SQLite has for its automatic indexes, gives an empty
  // string.
  for (; text && *text; ++text) {
    if (std::isspace(*text)) {
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += static_cast<char>(*text);
  }
  return out;
}

std::string column_text(sqlite3_stmt* stmt, int column) {
  auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  return text ? text : "";
}

std::string unreadable(sqlite3* db) {
  return std::string("is not a database the sidecar can read (") + sqlite3_errmsg(db) + ")";
}

// Runs one query whose rows `take` reads; the reason when the file cannot answer it.
template <typename F>
std::optional<std::string> query(sqlite3* db, const char* sql, F take) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) return unreadable(db);
  int rc = SQLITE_OK;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) take(stmt);
  std::optional<std::string> problem;
  // The message is taken before finalize, as later calls on the connection may replace it.
  if (rc != SQLITE_DONE) problem = unreadable(db);
  sqlite3_finalize(stmt);
  return problem;
}

std::optional<std::string> read_schema(sqlite3* db, Schema& out) {
  return query(db, "SELECT type, name, tbl_name, sql FROM sqlite_master", [&](sqlite3_stmt* row) {
    out[column_text(row, 1)] = {column_text(row, 0), column_text(row, 2),
                                collapsed(sqlite3_column_text(row, 3))};
  });
}

// What the migrations up to `version` make, built in memory by this build's SQLite, so the
// comparison sees the same text that SQLite stored in a file this sidecar migrated.
Schema schema_of_version(int version) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY, nullptr);
  // Owned before the result is checked, because SQLite can hand back a handle that needs closing
  // even when opening fails.
  std::unique_ptr<sqlite3, CloseConnection> db(raw);
  if (rc != SQLITE_OK) throw std::runtime_error("cannot open a database in memory");
  for (const auto& migration : migrations()) {
    if (migration.version > version) break;
    if (sqlite3_exec(raw, migration.sql, nullptr, nullptr, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("migration failed: ") + sqlite3_errmsg(raw));
  }
  Schema schema;
  if (auto problem = read_schema(raw, schema)) throw std::runtime_error(*problem);
  return schema;
}

bool known_version(int version) {
  const auto& list = migrations();
  // Version 0 is a database that no migration has run on. Numbers skipped in the list are not
  // known, nor are negative ones.
  return version == 0 || std::any_of(list.begin(), list.end(), [&](const Migration& migration) {
           return migration.version == version;
         });
}

}  // namespace

std::optional<std::string> schema_problem(sqlite3* db, SchemaCheck check) {
  Schema actual;
  if (auto problem = read_schema(db, actual)) return problem;
  int version = 0;
  if (auto problem = query(db, "PRAGMA user_version",
                           [&](sqlite3_stmt* row) { version = sqlite3_column_int(row, 0); })) {
    return problem;
  }
  std::string of_version = "schema version " + std::to_string(version);
  // Checked before known_version, so that a file from a later build gets its own message.
  if (version > migrations().back().version)
    return "was written by a newer version of the sidecar (" + of_version + ")";
  if (!known_version(version)) return "has " + of_version + ", which no sidecar ever wrote";

  // For version 0 this is empty: an exact check then refuses a file with any object in it, and a
  // usable check finds nothing lacking.
  Schema expected = schema_of_version(version);
  const bool exact = check == SchemaCheck::exact;
  for (const auto& [name, object] : actual) {
    if (exact && !expected.contains(name))
      return "holds a " + object.type + " (" + name + ") that " + of_version + " does not have";
  }
  // Missing objects fail both kinds of check; differing type, table or text fails only the exact
  // one.
  for (const auto& [name, object] : expected) {
    auto found = actual.find(name);
    if (found == actual.end()) return "lacks the " + object.type + " " + name + " of " + of_version;
    if (exact && found->second != object)
      return "has a " + object.type + " " + name + " unlike the one of " + of_version;
  }
  return std::nullopt;
}

void distrust_schema(sqlite3* db) {
  // Both settings belong to the connection and are not stored in the file, so each new connection
  // needs this call again.
  sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
}

}  // namespace sidecar::store
