/*
 * Builds the database step by step, from the session table up to tasks, schedules and the running
 * size of each session. Messages and workflows are declared to go with their session, while a
 * deleted parent leaves its child sessions with no parent; SQLite acts on these clauses when
 * foreign keys are enabled on the connection. The unique index on knowledge type and text is what
 * the repository's upsert names as its conflict target. The schema check replays the same steps in
 * memory to learn what a file of a given version must contain.
 */
#include "store/schema.hpp"

namespace sidecar::store {

// Versions must rise through the list: the replay stops at the first one above its target, and the
// check takes the last entry as the newest. Gaps are allowed, as from 6 to 8, and a file that
// claims version 7 is refused as unknown. Changing the text of a released step changes the
// expected schema too, so an exact check would then refuse files built with the old text.
const std::vector<Migration>& migrations() {
  // Built once, on the first call, and kept for the life of the process. Later steps lean on
  // earlier ones: 6 drops indexes that 1 made, and 9 fills stored_bytes from existing messages
  // before its triggers take over. Sizes are lengths of BLOB casts because length of TEXT counts
  // characters, not bytes. An update that takes a message from 30 to 60 bytes subtracts 30 and
  // adds 60.
  static const std::vector<Migration> list = {
      {1, R"sql(
        CREATE TABLE sessions (
          id TEXT PRIMARY KEY,
          title TEXT NOT NULL,
          directory TEXT NOT NULL,
          parent_id TEXT REFERENCES sessions(id) ON DELETE SET NULL,
          created INTEGER NOT NULL,
          updated INTEGER NOT NULL,
          archived INTEGER
        );
        CREATE INDEX sessions_by_update ON sessions(updated DESC);
        CREATE INDEX sessions_by_directory ON sessions(directory, updated DESC);
      )sql"},
      {2, R"sql(
        CREATE TABLE messages (
          seq INTEGER PRIMARY KEY AUTOINCREMENT,
          id TEXT NOT NULL UNIQUE,
          session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
          role TEXT NOT NULL,
          info TEXT NOT NULL,
          parts TEXT NOT NULL
        );
        CREATE INDEX messages_by_session ON messages(session_id, seq);
      )sql"},
      {3, R"sql(
        CREATE TABLE knowledge (
          id TEXT PRIMARY KEY,
          type TEXT NOT NULL,
          text TEXT NOT NULL,
          source TEXT,
          created INTEGER NOT NULL,
          count INTEGER NOT NULL DEFAULT 1,
          done INTEGER
        );
        CREATE UNIQUE INDEX knowledge_by_text ON knowledge(type, text);
      )sql"},
      {4, R"sql(
        CREATE TABLE config (
          key TEXT PRIMARY KEY,
          value TEXT NOT NULL
        );
      )sql"},
      {5, R"sql(
        CREATE TABLE workflows (
          id TEXT PRIMARY KEY,
          session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
          status TEXT NOT NULL
        );
        CREATE INDEX workflows_by_session ON workflows(session_id);
      )sql"},
      // Indexes in the order the session lists are read (newest first, ties by rowid), so a
      // page of sessions is read off the index without sorting the table.
      {6, R"sql(
        DROP INDEX sessions_by_update;
        DROP INDEX sessions_by_directory;
        CREATE INDEX sessions_by_recency ON sessions(updated);
        CREATE INDEX sessions_by_folder ON sessions(directory, updated);
      )sql"},
      // Agent tasks, waiting, running or done, and the cron schedules that make them.
      {8, R"sql(
        CREATE TABLE tasks (
          seq INTEGER PRIMARY KEY AUTOINCREMENT,
          id TEXT NOT NULL UNIQUE,
          description TEXT NOT NULL,
          status TEXT NOT NULL,
          directory TEXT NOT NULL,
          origin TEXT,
          provider TEXT,
          model TEXT,
          used_model TEXT,
          session_id TEXT,
          error TEXT,
          cost REAL,
          created INTEGER NOT NULL,
          started INTEGER,
          completed INTEGER
        );
        CREATE INDEX tasks_by_status ON tasks(status, seq);
        CREATE INDEX tasks_by_origin ON tasks(origin, seq);
        CREATE TABLE schedules (
          seq INTEGER PRIMARY KEY AUTOINCREMENT,
          id TEXT NOT NULL UNIQUE,
          name TEXT NOT NULL,
          cron TEXT NOT NULL,
          description TEXT NOT NULL,
          enabled INTEGER NOT NULL DEFAULT 1,
          created INTEGER NOT NULL,
          last_run INTEGER,
          next_run INTEGER
        );
      )sql"},
      // What each session's messages take in the file, kept up to date by the database itself
      // so that checking a session's size never reads its messages.
      {9, R"sql(
        ALTER TABLE sessions ADD COLUMN stored_bytes INTEGER NOT NULL DEFAULT 0;
        UPDATE sessions SET stored_bytes = (
          SELECT coalesce(sum(length(CAST(info AS BLOB)) + length(CAST(parts AS BLOB))), 0)
          FROM messages WHERE messages.session_id = sessions.id);
        CREATE TRIGGER messages_sized_on_insert AFTER INSERT ON messages BEGIN
          UPDATE sessions SET stored_bytes = stored_bytes + length(CAST(new.info AS BLOB)) +
            length(CAST(new.parts AS BLOB)) WHERE id = new.session_id;
        END;
        CREATE TRIGGER messages_sized_on_update AFTER UPDATE OF info, parts ON messages BEGIN
          UPDATE sessions SET stored_bytes = stored_bytes - length(CAST(old.info AS BLOB)) -
            length(CAST(old.parts AS BLOB)) + length(CAST(new.info AS BLOB)) +
            length(CAST(new.parts AS BLOB)) WHERE id = new.session_id;
        END;
        CREATE TRIGGER messages_sized_on_delete AFTER DELETE ON messages BEGIN
          UPDATE sessions SET stored_bytes = stored_bytes - length(CAST(old.info AS BLOB)) -
            length(CAST(old.parts AS BLOB)) WHERE id = old.session_id;
        END;
      )sql"},
  };
  return list;
}

}  // namespace sidecar::store
