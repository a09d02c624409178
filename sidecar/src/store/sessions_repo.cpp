/*
 * Creates, lists, changes, deletes and forks sessions, and keeps the finished JSON of recent
 * lists. A list request goes through session_list, which looks in the kept texts first and
 * otherwise runs sessions and to_json on each row. The kept texts share one data version and have
 * their own mutex, apart from the database lock, so a write needs no call to clear them: the
 * changed version does it. Forking reads the old session and its messages first and then writes
 * the whole copy in one transaction.
 */
#include "store/ids.hpp"
#include "store/repository.hpp"

namespace sidecar::store {
namespace {

// Bounds of the kept session lists; past either, they are all let go.
constexpr std::size_t kSessionListsKept = 32;
// 16 shifted by 20 bits is 16777216 bytes, or 16 MiB, counted over all kept texts together.
constexpr std::size_t kSessionListBytesKept = 16u << 20;

constexpr const char* kSessionColumns =
    "id, title, directory, parent_id, created, updated, archived";

SessionRow read_session(const Statement& stmt) {
  // Reads columns by position, in the order of kSessionColumns.
  return SessionRow{stmt.text(0),
                    stmt.text(1),
                    stmt.text(2),
                    stmt.optional_text(3),
                    stmt.integer(4),
                    stmt.integer(5),
                    stmt.optional_integer(6)};
}

// A stable id for a folder: FNV-1a (64 bits) of its path in hexadecimal.
std::string project_id(const std::string& directory) {
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : directory) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  static const char* digits = "0123456789abcdef";
  std::string out = "prj_";
  // Shifts from 60 down to 0 give 16 digits, leading zeros included, so the id has one fixed
  // length.
  for (int shift = 60; shift >= 0; shift -= 4) out += digits[(hash >> shift) & 0xF];
  return out;
}

std::string folder_name(const std::string& directory) {
  auto end = directory.find_last_not_of('/');
  // An empty path, or one of slashes alone, has no last name and is returned as it is.
  if (end == std::string::npos) return directory;
  auto start = directory.find_last_of('/', end);
  // For "/work/app/" end is 8 and start is 5, so 3 characters from 6 give "app". Without a slash
  // start is npos, and the unsigned subtraction wraps to end + 1, the whole name.
  return directory.substr(start == std::string::npos ? 0 : start + 1, end - start);
}

// LIKE pattern for a literal part of a title.
std::string like_pattern(const std::string& text) {
  std::string pattern = "%";
  for (char c : text) {
    // Escapes what LIKE treats as special, to go with the ESCAPE clause in sessions: the search
    // 50% becomes %50\%%.
    if (c == '%' || c == '_' || c == '\\') pattern += '\\';
    pattern += c;
  }
  return pattern + "%";
}

}  // namespace

json to_json(const SessionRow& session) {
  json out = {{"id", session.id}, {"title", session.title}, {"directory", session.directory}};
  if (session.parent_id) out["parentID"] = *session.parent_id;
  // The project is the session's own folder, so the interface groups it by that folder.
  if (session.directory.empty()) {
    // Without a folder the project is an explicit null and projectID is left out.
    out["project"] = nullptr;
  } else {
    std::string id = project_id(session.directory);
    out["projectID"] = id;
    out["project"] = {
        {"id", id}, {"name", folder_name(session.directory)}, {"worktree", session.directory}};
  }
  json time = {{"created", session.created}, {"updated", session.updated}};
  if (session.archived) time["archived"] = *session.archived;
  out["time"] = std::move(time);
  return out;
}

void Repository::insert_session(const SessionRow& row) {
  // The archived column is not set, so a new session is never archived, and stored_bytes starts at
  // its default of 0.
  db_.prepare(
         "INSERT INTO sessions (id, title, directory, parent_id, created, updated) "
         "VALUES (?,?,?,?,?,?)")
      .bind(1, row.id)
      .bind(2, row.title)
      .bind(3, row.directory)
      .bind(4, row.parent_id)
      .bind(5, row.created)
      .bind(6, row.updated)
      .run();
}

SessionRow Repository::create_session(const std::string& title, const std::string& directory) {
  SessionRow row{new_id("ses_"), title, directory, std::nullopt, now_ms(), 0, std::nullopt};
  // A new session starts with equal times, so the JSON shows it as not changed since creation.
  row.updated = row.created;
  auto lock = db_.lock();
  db_.transaction([&] { insert_session(row); });
  return row;
}

std::optional<SessionRow> Repository::session(const std::string& id) {
  auto lock = db_.lock();
  auto stmt = db_.prepare(std::string("SELECT ") + kSessionColumns + " FROM sessions WHERE id = ?");
  stmt.bind(1, id);
  if (!stmt.step()) return std::nullopt;
  return read_session(stmt);
}

std::vector<SessionRow> Repository::sessions(const SessionQuery& query) {
  // Newest first, read straight from an index (by folder, else by time) so that the first page
  // comes without sorting every session; unused filters are NULL.
  static const std::string filters =
      " AND (?2 IS NULL OR title LIKE ?2 ESCAPE '\\')"
      " AND (?3 = 0 OR parent_id IS NULL)"
      " AND (?4 = 1 OR archived IS NULL)"
      " ORDER BY updated DESC, rowid DESC LIMIT ?5";
  static const std::string in_folder =
      std::string("SELECT ") + kSessionColumns + " FROM sessions WHERE directory = ?1" + filters;
  // The condition on ?1 holds because no folder is bound here; it keeps the parameter numbers the
  // same in both statements.
  static const std::string everywhere =
      std::string("SELECT ") + kSessionColumns + " FROM sessions WHERE ?1 IS NULL" + filters;
  auto lock = db_.lock();
  auto stmt = db_.prepare(query.directory ? in_folder : everywhere);
  stmt.bind(1, query.directory);
  if (query.search && !query.search->empty()) {
    stmt.bind(2, like_pattern(*query.search));
  } else {
    // An empty search is treated as none.
    stmt.bind_null(2);
  }
  stmt.bind(3, std::int64_t{query.roots_only});
  stmt.bind(4, std::int64_t{query.include_archived});
  // SQLite takes a negative limit as no limit.
  stmt.bind(5, query.limit.value_or(-1));
  std::vector<SessionRow> rows;
  while (stmt.step()) rows.push_back(read_session(stmt));
  return rows;
}

std::shared_ptr<const std::string> Repository::session_list(const SessionQuery& query) {
  // The version is read before the rows: a change committed in between makes the list newer
  // than its version, never older, and the next request reads it again.
  std::int64_t version = db_.data_version();
  // Every field of the query is in the key, so a new filter must be added here too, or two
  // different lists would share one text.
  SessionLists::Key key{query.directory, query.search, query.roots_only, query.include_archived,
                        query.limit};
  {
    // The mutex is held for the lookup and again for storing, not during the query. Two callers
    // may therefore build the same list at once.
    std::lock_guard lock(lists_.mutex);
    if (lists_.version == version) {
      if (auto found = lists_.texts.find(key); found != lists_.texts.end()) return found->second;
    }
  }
  json list = json::array();
  for (const auto& row : sessions(query)) list.push_back(to_json(row));
  // Bytes that are not valid UTF-8 are replaced in the output, where a plain dump would throw and
  // fail the whole list.
  auto text = std::make_shared<const std::string>(
      list.dump(-1, ' ', false, json::error_handler_t::replace));

  std::lock_guard lock(lists_.mutex);
  // All texts go together when the version differs or a bound would be passed: a 33rd list clears
  // the 32 before it and is then kept alone. Callers that still hold a cleared text keep it alive
  // through their shared pointer.
  if (lists_.version != version || lists_.texts.size() >= kSessionListsKept ||
      lists_.bytes + text->size() > kSessionListBytesKept) {
    lists_.texts.clear();
    lists_.bytes = 0;
    lists_.version = version;
  }
  // A text larger than the whole bound is returned but not kept. When another caller stored the
  // key first, emplace adds nothing and the byte count must stay as it is.
  if (text->size() <= kSessionListBytesKept && lists_.texts.emplace(std::move(key), text).second)
    lists_.bytes += text->size();
  return text;
}

std::optional<SessionRow> Repository::update_session(const std::string& id,
                                                     const SessionChange& change) {
  auto lock = db_.lock();
  return db_.transaction([&]() -> std::optional<SessionRow> {
    if (change.title) {
      db_.prepare("UPDATE sessions SET title = ? WHERE id = ?")
          .bind(1, *change.title)
          .bind(2, id)
          .run();
    }
    if (change.archived) {
      // The outer optional says whether to change the value and the inner one is the value, so an
      // inner nullopt writes NULL and brings the session back from the archive.
      db_.prepare("UPDATE sessions SET archived = ? WHERE id = ?")
          .bind(1, *change.archived)
          .bind(2, id)
          .run();
    }
    // Set even when the change is empty, so any call on an existing session moves it to the top of
    // the lists.
    db_.prepare("UPDATE sessions SET updated = ? WHERE id = ?").bind(1, now_ms()).bind(2, id).run();
    auto stmt =
        db_.prepare(std::string("SELECT ") + kSessionColumns + " FROM sessions WHERE id = ?");
    stmt.bind(1, id);
    // The updates match no row for an unknown id, and this read is what reports it.
    if (!stmt.step()) return std::nullopt;
    return read_session(stmt);
  });
}

bool Repository::delete_session(const std::string& id) {
  auto lock = db_.lock();
  return db_.transaction([&] {
    db_.prepare("DELETE FROM sessions WHERE id = ?").bind(1, id).run();
    return db_.changes() > 0;
  });
}

std::variant<SessionRow, ForkError> Repository::fork_session(
    const std::string& id, const std::optional<std::string>& message_id) {
  // Both reads take the lock themselves, before this method takes it for the writes.
  auto source = session(id);
  if (!source) return ForkError::NoSession;
  auto history = messages(id);
  std::size_t keep = history.size();
  if (message_id) {
    keep = 0;
    while (keep < history.size() && history[keep].id != *message_id) ++keep;
    if (keep == history.size()) return ForkError::NoMessage;
    // The named message is part of the copy: with messages a, b, c and b named, the loop stops at
    // 1 and keep becomes 2.
    ++keep;
  }
  SessionRow row{new_id("ses_"), source->title + " (fork)", source->directory, id, now_ms(), 0,
                 std::nullopt};
  row.updated = row.created;
  auto lock = db_.lock();
  db_.transaction([&] {
    insert_session(row);
    for (std::size_t i = 0; i < keep; ++i) {
      // Message ids are unique across all sessions, so each copy needs its own. The ids inside
      // info are set to match the new row, and parts get fresh ids as well.
      MessageRow copy = history[i];
      copy.id = new_id("msg_");
      copy.session_id = row.id;
      copy.info["id"] = copy.id;
      copy.info["sessionID"] = row.id;
      for (auto& part : copy.parts) {
        if (part.is_object()) part["id"] = new_id("prt_");
      }
      // Inserting in the old order gives rising seq values, so the fork reads in the same order as
      // its source.
      insert_message(copy);
    }
  });
  return row;
}

}  // namespace sidecar::store
