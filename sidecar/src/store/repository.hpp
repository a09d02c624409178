// The storage the routes use: sessions, their messages, the knowledge memory and the
// configuration document. Every method takes the connection's lock itself; every change
// runs in one transaction.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "store/db.hpp"

namespace sidecar::store {

using json = nlohmann::json;

struct SessionRow {
  std::string id;
  std::string title;
  std::string directory;
  std::optional<std::string> parent_id;
  std::int64_t created = 0;
  std::int64_t updated = 0;
  std::optional<std::int64_t> archived;
};

// {id, title, directory, parentID?, time: {created, updated, archived?}}
json to_json(const SessionRow& session);

struct SessionQuery {
  std::optional<std::string> directory;
  std::optional<std::string> search;  // part of the title, ignoring ASCII case
  bool roots_only = false;
  bool include_archived = false;
  std::optional<std::int64_t> limit;
};

struct MessageRow {
  std::string id;
  std::string session_id;
  std::string role;
  json info;   // {id, sessionID, role, time, ...}
  json parts;  // [{id, type, ...}]
};

// A part of a session's messages, oldest first: those after the message `after`, or the
// newest before the message `before` (before the end when absent); at most `limit` of them.
struct MessageQuery {
  std::optional<std::string> after;
  std::optional<std::string> before;
  std::optional<std::int64_t> limit;
};

struct KnowledgeRow {
  std::string id;
  std::string type;  // decision, preference, workflow, error, todo
  std::string text;
  std::optional<std::string> source;
  std::int64_t created = 0;
  std::int64_t count = 1;
  std::optional<bool> done;
};

json to_json(const KnowledgeRow& entry);

// One knowledge entry as a client names it: by `id`, else (or when no entry has that id and
// `text` is set) by its exact `text`, within `type` when given. A text alone names an entry
// only when no other entry of another type has the same text.
struct KnowledgeRef {
  std::optional<std::string> id;
  std::optional<std::string> type;
  std::optional<std::string> text;
};

// The title of a session made without one, until its first prompt names it.
inline constexpr const char* kUntitledSession = "New session";

// A change to a session: fields left empty stay as they are; `archived` holds the new value
// (a time, or nullopt to clear it) when present.
struct SessionChange {
  std::optional<std::string> title;
  std::optional<std::optional<std::int64_t>> archived;
};

enum class ForkError { NoSession, NoMessage };

class Repository {
 public:
  explicit Repository(Database& db) : db_(db) {}

  SessionRow create_session(const std::string& title, const std::string& directory);
  std::optional<SessionRow> session(const std::string& id);
  std::vector<SessionRow> sessions(const SessionQuery& query);
  // The JSON text of the list that `query` names, as the session routes answer it. A list is
  // kept until the database changes, by this program or another, so asking again for one that
  // did not change costs neither a query nor JSON.
  std::shared_ptr<const std::string> session_list(const SessionQuery& query);
  std::optional<SessionRow> update_session(const std::string& id, const SessionChange& change);
  bool delete_session(const std::string& id);
  // A new session holding copies of the messages up to `message_id` (all when absent).
  std::variant<SessionRow, ForkError> fork_session(const std::string& id,
                                                   const std::optional<std::string>& message_id);

  std::vector<MessageRow> messages(const std::string& session_id);
  // The session's messages as JSON text, [{info, parts}, ...], put together from the stored
  // text without parsing it.
  std::string messages_json(const std::string& session_id);
  // The part `query` names, as messages_json gives the whole list; nullopt when its `after` or
  // `before` names no message of the session.
  std::optional<std::string> messages_json(const std::string& session_id,
                                           const MessageQuery& query);
  // The session's newest messages, oldest first: read back from the newest until their stored
  // size reaches `bytes` at a user message, so that the exchanges they end with are whole (all
  // of them when the session holds less).
  std::vector<MessageRow> recent_messages(const std::string& session_id, std::size_t bytes);
  // What the session's messages take in storage (the text of their info and parts); 0 for a
  // session that does not exist.
  std::int64_t session_bytes(const std::string& session_id);
  // Adds a message and marks its session as changed now.
  void add_message(const MessageRow& message);
  void update_message(const MessageRow& message);
  // Messages left without completion by a process that ended while replying.
  int close_interrupted_messages();

  std::vector<KnowledgeRow> knowledge();
  // Stores a new entry, or counts one more sighting of an entry with the same type and text.
  KnowledgeRow remember(const std::string& type, const std::string& text,
                        const std::optional<std::string>& source);
  // Forgets exactly the entry `which` names and returns its text; nullopt when none matches.
  std::optional<std::string> forget(const KnowledgeRef& which);

  // The goal workflow's status (WorkflowStatus), one row per workflow, replaced as it runs.
  void save_workflow(const std::string& id, const std::string& session_id, const json& status);
  // The status of the session's latest workflow.
  std::optional<json> latest_workflow(const std::string& session_id);
  // Workflows left active by a process that ended while they ran: failed, with the reason.
  int close_interrupted_workflows();

  json config();
  // Reads the configuration, asks `make_patch` for the change and replaces the top-level
  // members of that patch (null removes one), all in one transaction; returns the result.
  json update_config(const std::function<json(const json& current)>& make_patch);

 private:
  // Inside a transaction that the caller holds.
  void insert_session(const SessionRow& row);
  void insert_message(const MessageRow& message);

  Database& db_;

  // Session lists as answered, all read at one data version of the database.
  struct SessionLists {
    using Key = std::tuple<std::optional<std::string>, std::optional<std::string>, bool, bool,
                           std::optional<std::int64_t>>;
    std::mutex mutex;
    std::int64_t version = -1;
    std::map<Key, std::shared_ptr<const std::string>> texts;
    std::size_t bytes = 0;
  };
  SessionLists lists_;
};

// The configuration as stored, and its replacement by `config` whole, in one transaction;
// caller holds db.lock(). Repository::config() takes the lock itself.
json read_config(Database& db);
void replace_config(Database& db, const json& config);

}  // namespace sidecar::store
