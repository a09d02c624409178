/*
 * Keeps the knowledge entries: lists them, adds or counts them, and deletes one on request. Each
 * entry is unique by type and text, an index that the insert in remember relies on to turn a
 * repeat into a higher count. Rows read whole pass through read_entry, whose column numbers follow
 * kColumns, and to_json turns them into what clients see. Changes read and write under one lock
 * and in one transaction, so the row returned is the row as changed.
 */
#include "store/ids.hpp"
#include "store/repository.hpp"

namespace sidecar::store {
namespace {

KnowledgeRow read_entry(const Statement& stmt) {
  // The column numbers follow the order of kColumns, so the two must change together. A NULL done
  // stays empty, which is different from false.
  KnowledgeRow row{stmt.text(0),    stmt.text(1),    stmt.text(2), stmt.optional_text(3),
                   stmt.integer(4), stmt.integer(5), std::nullopt};
  if (auto done = stmt.optional_integer(6)) row.done = *done != 0;
  return row;
}

constexpr const char* kColumns = "id, type, text, source, created, count, done";

}  // namespace

json to_json(const KnowledgeRow& entry) {
  json out = {{"id", entry.id},
              {"text", entry.text},
              {"type", entry.type},
              {"created", entry.created},
              {"count", entry.count}};
  // Absent optional values leave their key out rather than giving null.
  if (entry.source) out["source"] = *entry.source;
  if (entry.done) out["done"] = *entry.done;
  return out;
}

std::vector<KnowledgeRow> Repository::knowledge() {
  auto lock = db_.lock();
  // Entries made in the same millisecond are told apart by rowid, the later insert first.
  auto stmt = db_.prepare(std::string("SELECT ") + kColumns +
                          " FROM knowledge ORDER BY created DESC, rowid DESC");
  std::vector<KnowledgeRow> rows;
  while (stmt.step()) rows.push_back(read_entry(stmt));
  return rows;
}

KnowledgeRow Repository::remember(const std::string& type, const std::string& text,
                                  const std::optional<std::string>& source) {
  auto lock = db_.lock();
  return db_.transaction([&] {
    std::optional<std::int64_t> done;
    if (type == "todo") done = 0;
    db_.prepare(
           "INSERT INTO knowledge (id, type, text, source, created, count, done) "
           "VALUES (?,?,?,?,?,1,?) ON CONFLICT (type, text) DO UPDATE SET count = count + 1")
        .bind(1, new_id("kn_"))
        .bind(2, type)
        .bind(3, text)
        .bind(4, source)
        .bind(5, now_ms())
        .bind(6, done)
        .run();
    // Read back by type and text, since after a conflict the stored id is not the one generated
    // above.
    auto stmt = db_.prepare(std::string("SELECT ") + kColumns +
                            " FROM knowledge WHERE type = ? AND text = ?");
    stmt.bind(1, type).bind(2, text);
    if (!stmt.step()) throw DbError("the remembered entry is missing");
    return read_entry(stmt);
  });
}

std::optional<std::string> Repository::forget(const KnowledgeRef& which) {
  auto lock = db_.lock();
  return db_.transaction([&]() -> std::optional<std::string> {
    std::optional<std::string> found_id;
    std::optional<std::string> found_text;
    if (which.id && !which.id->empty()) {
      auto stmt = db_.prepare("SELECT id, text FROM knowledge WHERE id = ?");
      stmt.bind(1, *which.id);
      if (stmt.step()) {
        found_id = stmt.text(0);
        found_text = stmt.text(1);
      }
    }
    if (!found_id && which.text && !which.text->empty()) {
      auto stmt = db_.prepare(
          "SELECT id, text FROM knowledge WHERE text = ?1 AND (?2 IS NULL OR type = ?2) LIMIT 2");
      // An absent type binds NULL, which matches every type. With a type given, the unique index
      // allows one match at most.
      stmt.bind(1, *which.text).bind(2, which.type);
      if (stmt.step()) {
        found_id = stmt.text(0);
        found_text = stmt.text(1);
        if (stmt.step()) return std::nullopt;  // the same text in two lists names neither
      }
    }
    if (!found_id) return std::nullopt;
    db_.prepare("DELETE FROM knowledge WHERE id = ?").bind(1, *found_id).run();
    return found_text;
  });
}

}  // namespace sidecar::store
