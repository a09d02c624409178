/*
 * Keeps the configuration document as one row per top-level member, its value as JSON text, and
 * rebuilds the object on each read. The Repository methods take the connection's lock, which is
 * not recursive, and then call read_config, which expects it held.
 */
#include "store/repository.hpp"

namespace sidecar::store {

json read_config(Database& db) {
  json out = json::object();
  auto stmt = db.prepare("SELECT key, value FROM config ORDER BY key");
  while (stmt.step()) {
    // Parsing without exceptions lets a malformed row be left out while the others still load.
    json value = json::parse(stmt.text(1), nullptr, false);
    if (!value.is_discarded()) out[stmt.text(0)] = std::move(value);
  }
  return out;
}

void replace_config(Database& db, const json& config) {
  db.transaction([&] {
    db.prepare("DELETE FROM config").run();
    for (const auto& [key, value] : config.items()) {
      db.prepare("INSERT INTO config (key, value) VALUES (?, ?)")
          .bind(1, key)
          .bind(2, value.dump())
          .run();
    }
  });
}

json Repository::config() {
  auto lock = db_.lock();
  return read_config(db_);
}

json Repository::update_config(const std::function<json(const json& current)>& make_patch) {
  auto lock = db_.lock();
  return db_.transaction([&] {
    json patch = make_patch(read_config(db_));
    for (const auto& [key, value] : patch.items()) {
      // The patch {"a": null, "b": {"x": 1}} deletes row a and replaces b whole; nested members
      // are not merged.
      if (value.is_null()) {
        db_.prepare("DELETE FROM config WHERE key = ?").bind(1, key).run();
      } else {
        db_.prepare(
               "INSERT INTO config (key, value) VALUES (?, ?) "
               "ON CONFLICT (key) DO UPDATE SET value = excluded.value")
            .bind(1, key)
            .bind(2, value.dump())
            .run();
      }
    }
    return read_config(db_);
  });
}

}  // namespace sidecar::store
