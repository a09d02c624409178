/*
 * Stores and reads the messages of a session, as parsed rows or as JSON text joined straight from
 * the stored columns. The order is that of seq, which the database hands out on insert, so no
 * method sorts by time. Writes also set the session's updated time in the same transaction, which
 * moves it up in the session lists. The session's stored_bytes is not written here: triggers in
 * the schema change it with each insert, update or delete, and the size readers rely on that.
 */
#include <algorithm>
#include <limits>

#include "store/ids.hpp"
#include "store/repository.hpp"

namespace sidecar::store {

namespace {

// Appends {info, parts} of each row the statement gives, comma-separated.
void append_messages(Statement& stmt, std::string& out) {
  // The comma goes before every row but the first, so an empty result adds nothing and the
  // caller's brackets make a valid empty list.
  bool first = true;
  while (stmt.step()) {
    if (!first) out += ',';
    first = false;
    out += R"({"info":)";
    out += stmt.text_view(0);
    out += R"(,"parts":)";
    out += stmt.text_view(1);
    out += '}';
  }
}

}  // namespace

std::vector<MessageRow> Repository::messages(const std::string& session_id) {
  auto lock = db_.lock();
  auto stmt = db_.prepare(
      "SELECT id, session_id, role, info, parts FROM messages WHERE session_id = ? ORDER BY seq");
  stmt.bind(1, session_id);
  std::vector<MessageRow> rows;
  while (stmt.step()) {
    // Parsing without exceptions gives a discarded json value for text that is not JSON, so one
    // bad row does not stop the whole list.
    rows.push_back(MessageRow{stmt.text(0), stmt.text(1), stmt.text(2),
                              json::parse(stmt.text(3), nullptr, false),
                              json::parse(stmt.text(4), nullptr, false)});
  }
  return rows;
}

std::string Repository::messages_json(const std::string& session_id) {
  auto lock = db_.lock();
  std::string out;
  {
    // The stored text and the keys around each message: one allocation.
    auto size = db_.prepare(
        "SELECT stored_bytes, (SELECT count(*) FROM messages WHERE session_id = ?1) "
        "FROM sessions WHERE id = ?1");
    size.bind(1, session_id);
    if (size.step()) {
      // The wrapper of one message takes 18 characters and the comma one more, so 20 per message
      // is enough; the 2 is for the brackets. With 3 messages and 1000 stored bytes this reserves
      // 1062.
      out.reserve(static_cast<std::size_t>(size.integer(0) + size.integer(1) * 20) + 2);
    }
  }
  out += '[';
  auto stmt = db_.prepare("SELECT info, parts FROM messages WHERE session_id = ? ORDER BY seq");
  stmt.bind(1, session_id);
  append_messages(stmt, out);
  out += ']';
  return out;
}

std::optional<std::string> Repository::messages_json(const std::string& session_id,
                                                     const MessageQuery& query) {
  auto lock = db_.lock();
  // Messages are ordered by their place in storage; an id names that place.
  auto place = [&](const std::string& id) -> std::optional<std::int64_t> {
    // The session is part of the condition, so the id of a message in another session counts as
    // not found.
    auto stmt = db_.prepare("SELECT seq FROM messages WHERE session_id = ? AND id = ?");
    stmt.bind(1, session_id).bind(2, id);
    if (!stmt.step()) return std::nullopt;
    return stmt.integer(0);
  };
  std::int64_t limit = query.limit.value_or(-1);  // SQLite reads a negative limit as none
  std::string out = "[";
  // When both ends are given, after wins and before is not looked at.
  if (query.after) {
    auto after = place(*query.after);
    if (!after) return std::nullopt;
    auto stmt = db_.prepare(
        "SELECT info, parts FROM messages WHERE session_id = ? AND seq > ? ORDER BY seq LIMIT ?");
    stmt.bind(1, session_id).bind(2, *after).bind(3, limit);
    append_messages(stmt, out);
  } else {
    // Without a before, the largest integer stands for a place past the last message.
    std::int64_t before = std::numeric_limits<std::int64_t>::max();
    if (query.before) {
      auto found = place(*query.before);
      if (!found) return std::nullopt;
      before = *found;
    }
    // The inner query takes the newest rows under the bound and the outer one puts them back in
    // order. With seq 1 to 5, before at 5 and a limit of 2, it picks 4 and 3 and gives 3, 4.
    auto stmt = db_.prepare(
        "SELECT info, parts FROM (SELECT seq, info, parts FROM messages WHERE session_id = ? "
        "AND seq < ? ORDER BY seq DESC LIMIT ?) ORDER BY seq");
    stmt.bind(1, session_id).bind(2, before).bind(3, limit);
    append_messages(stmt, out);
  }
  out += ']';
  return out;
}

std::vector<MessageRow> Repository::recent_messages(const std::string& session_id,
                                                    std::size_t bytes) {
  auto lock = db_.lock();
  auto stmt = db_.prepare(
      "SELECT id, session_id, role, info, parts FROM messages WHERE session_id = ? "
      "ORDER BY seq DESC");
  stmt.bind(1, session_id);
  std::vector<MessageRow> rows;
  std::size_t read = 0;
  // Reads on past the size until the oldest row taken is a user message. With bytes at 100, an
  // assistant reply of 120 is followed by one more step, to the user message before it. Zero bytes
  // reads nothing.
  while (read < bytes || (!rows.empty() && rows.back().role != "user")) {
    if (!stmt.step()) break;
    std::string_view info = stmt.text_view(3);
    std::string_view parts = stmt.text_view(4);
    read += info.size() + parts.size();
    rows.push_back(MessageRow{stmt.text(0), stmt.text(1), stmt.text(2),
                              json::parse(info, nullptr, false),
                              json::parse(parts, nullptr, false)});
  }
  // Rows came newest first; callers get them oldest first.
  std::reverse(rows.begin(), rows.end());
  return rows;
}

std::int64_t Repository::session_bytes(const std::string& session_id) {
  auto lock = db_.lock();
  auto stmt = db_.prepare("SELECT stored_bytes FROM sessions WHERE id = ?");
  stmt.bind(1, session_id);
  return stmt.step() ? stmt.integer(0) : 0;
}

void Repository::insert_message(const MessageRow& message) {
  // Takes no lock and opens no transaction, because add_message and fork_session call it inside
  // theirs.
  db_.prepare("INSERT INTO messages (id, session_id, role, info, parts) VALUES (?,?,?,?,?)")
      .bind(1, message.id)
      .bind(2, message.session_id)
      .bind(3, message.role)
      .bind(4, message.info.dump())
      .bind(5, message.parts.dump())
      .run();
}

void Repository::add_message(const MessageRow& message) {
  auto lock = db_.lock();
  db_.transaction([&] {
    insert_message(message);
    db_.prepare("UPDATE sessions SET updated = ? WHERE id = ?")
        .bind(1, now_ms())
        .bind(2, message.session_id)
        .run();
  });
}

void Repository::update_message(const MessageRow& message) {
  auto lock = db_.lock();
  db_.transaction([&] {
    // Role, session and seq stay as inserted, so an updated message keeps its place in the list.
    db_.prepare("UPDATE messages SET info = ?, parts = ? WHERE id = ?")
        .bind(1, message.info.dump())
        .bind(2, message.parts.dump())
        .bind(3, message.id)
        .run();
    db_.prepare("UPDATE sessions SET updated = ? WHERE id = ?")
        .bind(1, now_ms())
        .bind(2, message.session_id)
        .run();
  });
}

int Repository::close_interrupted_messages() {
  auto lock = db_.lock();
  return db_.transaction([&] {
    // A completion time that is missing or null both read as NULL here. The created time is
    // written as the completed one, so a second run no longer matches these rows.
    db_.prepare(
           "UPDATE messages SET info = json_set(info, '$.time.completed', json_extract(info, "
           "'$.time.created'), '$.error', json_object('type', 'interrupted', 'message', "
           "'The reply was interrupted when the server stopped.')) "
           "WHERE role = 'assistant' AND json_extract(info, '$.time.completed') IS NULL")
        .run();
    return static_cast<int>(db_.changes());
  });
}

}  // namespace sidecar::store
