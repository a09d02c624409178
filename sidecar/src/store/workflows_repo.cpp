/*
 * Keeps each workflow's status as JSON text in a single row per id, so statuses can be saved,
 * looked up by session and closed in bulk.
 */
#include "store/repository.hpp"

namespace sidecar::store {

// Saving a known id replaces its status only; the row keeps its first session_id and its place in
// the rowid order that latest_workflow uses.
void Repository::save_workflow(const std::string& id, const std::string& session_id,
                               const json& status) {
  auto lock = db_.lock();
  db_.transaction([&] {
    db_.prepare(
           "INSERT INTO workflows (id, session_id, status) VALUES (?, ?, ?) "
           "ON CONFLICT (id) DO UPDATE SET status = excluded.status")
        .bind(1, id)
        .bind(2, session_id)
        .bind(3, status.dump())
        .run();
  });
}

std::optional<json> Repository::latest_workflow(const std::string& session_id) {
  auto lock = db_.lock();
  auto stmt =
      db_.prepare("SELECT status FROM workflows WHERE session_id = ? ORDER BY rowid DESC LIMIT 1");
  stmt.bind(1, session_id);
  if (!stmt.step()) return std::nullopt;
  // Parses without exceptions; unreadable text gives nullopt, just as a missing row does.
  json status = json::parse(stmt.text(0), nullptr, false);
  if (status.is_discarded()) return std::nullopt;
  return status;
}

// Edits two fields inside the stored JSON and leaves the rest.
int Repository::close_interrupted_workflows() {
  auto lock = db_.lock();
  return db_.transaction([&] {
    db_.prepare(
           "UPDATE workflows SET status = json_set(status, '$.status', 'failed', "
           "'$.last_reason', 'Interrupted when the server stopped.') "
           "WHERE json_extract(status, '$.status') = 'active'")
        .run();
    return static_cast<int>(db_.changes());
  });
}

}  // namespace sidecar::store
