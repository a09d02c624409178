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

// Why the database on `db` is not one this sidecar can use, as a clause that follows "it"
// ("holds a trigger (x) that schema version 9 does not have"); nullopt when it can be used.
// Reads its schema only, not its data. An empty database (version 0) can be used.
std::optional<std::string> schema_problem(sqlite3* db);

// Lets a connection read a file that may be hostile: its schema cannot call functions that
// have side effects, nor change the file's structure behind SQLite's back.
void distrust_schema(sqlite3* db);

}  // namespace sidecar::store
