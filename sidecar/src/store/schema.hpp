// The database's schema: the migrations that build it, version by version, and the check that
// a file holds exactly the schema objects of its version. A file that comes from elsewhere (a
// backup, a file put in place) therefore brings no trigger, view or table of its own, and one
// that lacks a table or claims a version that never existed is refused before it is used.
#pragma once

#include <sqlite3.h>

#include <optional>
#include <string>
#include <vector>

namespace sidecar::store {

struct Migration {
  int version;
  const char* sql;
};

// Append only: a database records the last version it ran in `user_version`.
const std::vector<Migration>& migrations();

// How closely a file must match the schema of its version.
enum class SchemaCheck {
  // A file from elsewhere (a backup): exactly the tables, indexes, triggers and views that its
  // version has, defined as that version defines them.
  exact,
  // The user's own database at start: a version that exists and every object of it; objects
  // the user added and definitions made by earlier builds of a migration are left alone.
  usable,
};

// Why the database on `db` is not one this sidecar can use, as a clause that follows "it"
// ("holds a trigger (x) that schema version 9 does not have"); nullopt when it can be used.
// Reads its schema only, not its data. An empty database (version 0) can be used.
std::optional<std::string> schema_problem(sqlite3* db, SchemaCheck check);

// Lets a connection read a file that may be hostile: its schema cannot call functions that
// have side effects, nor change the file's structure behind SQLite's back.
void distrust_schema(sqlite3* db);

}  // namespace sidecar::store
