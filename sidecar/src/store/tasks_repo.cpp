/*
 * Stores tasks and schedules through SQL, maps result rows to structs and structs to JSON. Each
 * repository method first takes the connection's lock; writes then run inside a transaction, while
 * plain reads step a prepared statement directly. A task is inserted by add_task, moved to running
 * by claim_next, and ended by finish or fail_running, both of which touch running rows only. The
 * seq column decides which row counts as older or newer, not the timestamps.
 */
#include "store/tasks_repo.hpp"

namespace sidecar::store {
namespace {

using json = nlohmann::json;

// The order here is a contract with read_task, which reads by position. A new column belongs at
// the end, or every later index there must move with it.
constexpr const char* kTaskColumns =
    "id, description, status, directory, origin, provider, model, used_model, session_id, "
    "error, cost, created, started, completed";

TaskRow read_task(const Statement& stmt) {
  TaskRow row;
  row.id = stmt.text(0);
  row.description = stmt.text(1);
  row.status = stmt.text(2);
  row.directory = stmt.text(3);
  // Columns that may hold no value are read with the optional getters, so an absent value stays
  // distinct from an empty text or a zero.
  row.origin = stmt.optional_text(4);
  row.provider = stmt.optional_text(5);
  row.model = stmt.optional_text(6);
  row.used_model = stmt.optional_text(7);
  row.session_id = stmt.optional_text(8);
  row.error = stmt.optional_text(9);
  row.cost = stmt.optional_real(10);
  row.created = stmt.integer(11);
  row.started = stmt.optional_integer(12);
  row.completed = stmt.optional_integer(13);
  return row;
}

constexpr const char* kScheduleColumns =
    "id, name, cron, description, enabled, created, last_run, next_run";

ScheduleRow read_schedule(const Statement& stmt) {
  // Filled by position, so kScheduleColumns, these indexes and the member order of ScheduleRow
  // must all agree. The flag is stored as an integer, and anything but 0 counts as enabled.
  return ScheduleRow{stmt.text(0),
                     stmt.text(1),
                     stmt.text(2),
                     stmt.text(3),
                     stmt.integer(4) != 0,
                     stmt.integer(5),
                     stmt.optional_integer(6),
                     stmt.optional_integer(7)};
}

// `rest` is pasted into the SQL as it stands, so it should be fixed text with placeholders; values
// are bound afterwards.
std::string select_tasks(const char* rest) {
  return std::string("SELECT ") + kTaskColumns + " FROM tasks " + rest;
}

}  // namespace

json to_json(const TaskRow& task) {
  json out = {{"id", task.id},
              {"description", task.description},
              {"status", task.status},
              {"created_at", task.created}};
  // Absent values leave their key out instead of writing null, so readers must test for the key.
  if (task.session_id) out["session_id"] = *task.session_id;
  if (task.error) out["error"] = *task.error;
  if (task.started) out["started_at"] = *task.started;
  if (task.completed) out["completed_at"] = *task.completed;
  // The model that really ran wins over the one asked for. Otherwise provider "a" with model "b"
  // gives "a/b", and model "b" alone gives "b". A provider without a model yields no key.
  if (task.used_model) {
    out["model"] = *task.used_model;
  } else if (task.model) {
    out["model"] = task.provider ? *task.provider + "/" + *task.model : *task.model;
  }
  if (task.cost) out["cost"] = *task.cost;
  return out;
}

json to_json(const ScheduleRow& schedule) {
  json out = {{"id", schedule.id},           {"name", schedule.name},
              {"cron", schedule.cron},       {"description", schedule.description},
              {"enabled", schedule.enabled}, {"created_at", schedule.created}};
  if (schedule.last_run) out["last_run"] = *schedule.last_run;
  if (schedule.next_run) out["next_run"] = *schedule.next_run;
  return out;
}

// Stores only the fields known at creation; session, error, cost, used model, started and
// completed of the passed row are ignored. The status is written as given, and claim_next will
// only find the task if it is "pending".
void TaskRepository::add_task(const TaskRow& task) {
  auto lock = db_.lock();
  db_.transaction([&] {
    db_.prepare(
           "INSERT INTO tasks (id, description, status, directory, origin, provider, model, "
           "created) VALUES (?,?,?,?,?,?,?,?)")
        .bind(1, task.id)
        .bind(2, task.description)
        .bind(3, task.status)
        .bind(4, task.directory)
        .bind(5, task.origin)
        .bind(6, task.provider)
        .bind(7, task.model)
        .bind(8, task.created)
        .run();
  });
}

std::optional<TaskRow> TaskRepository::task(const std::string& id) {
  // Built once on the first call and reused, since the text never changes; the id is bound for
  // each call.
  static const std::string sql = select_tasks("WHERE id = ?");
  auto lock = db_.lock();
  auto stmt = db_.prepare(sql);
  stmt.bind(1, id);
  if (!stmt.step()) return std::nullopt;
  return read_task(stmt);
}

std::vector<TaskRow> TaskRepository::tasks(std::int64_t limit) {
  static const std::string sql = select_tasks("ORDER BY seq DESC LIMIT ?");
  auto lock = db_.lock();
  auto stmt = db_.prepare(sql);
  stmt.bind(1, limit);
  std::vector<TaskRow> rows;
  while (stmt.step()) rows.push_back(read_task(stmt));
  return rows;
}

// The inner SELECT picks the pending row with the lowest seq, and the UPDATE marks it and returns
// it in one statement. With seq 4 completed and 5 and 6 pending, 5 is claimed. With nothing
// pending no row comes back, and the result is nullopt.
std::optional<TaskRow> TaskRepository::claim_next(std::int64_t now) {
  static const std::string sql =
      std::string(
          "UPDATE tasks SET status = 'running', started = ?1 WHERE seq = (SELECT seq "
          "FROM tasks WHERE status = 'pending' ORDER BY seq LIMIT 1) RETURNING ") +
      kTaskColumns;
  auto lock = db_.lock();
  return db_.transaction([&]() -> std::optional<TaskRow> {
    auto stmt = db_.prepare(sql);
    stmt.bind(1, now);
    if (!stmt.step()) return std::nullopt;
    TaskRow row = read_task(stmt);
    // Steps to the end so that the UPDATE has finished before the transaction commits. The row has
    // to be copied out first, because stepping moves past it.
    while (stmt.step()) {
    }
    return row;
  });
}

void TaskRepository::set_session(const std::string& id, const std::string& session_id) {
  auto lock = db_.lock();
  db_.transaction([&] {
    db_.prepare("UPDATE tasks SET session_id = ? WHERE id = ?")
        .bind(1, session_id)
        .bind(2, id)
        .run();
  });
}

// The status condition lets the first ending win: a task already marked by fail_running keeps that
// result, and this returns false. Error and cost are overwritten even when absent, whereas
// COALESCE keeps the stored used_model if the end names none.
bool TaskRepository::finish(const std::string& id, const TaskEnd& end, std::int64_t now) {
  auto lock = db_.lock();
  return db_.transaction([&] {
    db_.prepare(
           "UPDATE tasks SET status = ?, error = ?, cost = ?, used_model = COALESCE(?, "
           "used_model), completed = ? WHERE id = ? AND status = 'running'")
        .bind(1, end.status)
        .bind(2, end.error)
        .bind_real(3, end.cost)
        .bind(4, end.used_model)
        .bind(5, now)
        .bind(6, id)
        .run();
    // Read under the same lock and straight after the UPDATE, so the count belongs to that
    // statement.
    return db_.changes() > 0;
  });
}

// The ids to spare travel as one JSON array in a single parameter, which json_each unfolds into
// rows, so the SQL stays the same for any number of ids. An empty list becomes "[]", NOT IN then
// holds for every id, and all running tasks are failed.
int TaskRepository::fail_running(const std::string& reason, std::int64_t now,
                                 const std::vector<std::string>& still_running) {
  auto lock = db_.lock();
  return db_.transaction([&] {
    db_.prepare(
           "UPDATE tasks SET status = 'failed', error = ?, completed = ? WHERE status = "
           "'running' AND id NOT IN (SELECT value FROM json_each(?))")
        .bind(1, reason)
        .bind(2, now)
        .bind(3, json(still_running).dump())
        .run();
    return static_cast<int>(db_.changes());
  });
}

std::int64_t TaskRepository::count_waiting() {
  auto lock = db_.lock();
  auto stmt = db_.prepare("SELECT count(*) FROM tasks WHERE status = 'pending'");
  return stmt.step() ? stmt.integer(0) : 0;
}

// One matching row is enough, so the query stops at the first and the answer is simply whether a
// row came back.
bool TaskRepository::has_open(const std::string& origin) {
  auto lock = db_.lock();
  auto stmt = db_.prepare(
      "SELECT 1 FROM tasks WHERE origin = ? AND status IN ('pending', 'running') LIMIT 1");
  stmt.bind(1, origin);
  return stmt.step();
}

// Finished tasks count too, but those removed by prune_finished do not. The newest is chosen by
// seq, so a clock set back between two tasks does not change which one is found.
std::optional<std::int64_t> TaskRepository::last_created(const std::string& origin) {
  auto lock = db_.lock();
  auto stmt = db_.prepare("SELECT created FROM tasks WHERE origin = ? ORDER BY seq DESC LIMIT 1");
  stmt.bind(1, origin);
  if (!stmt.step()) return std::nullopt;
  return stmt.integer(0);
}

// The inner SELECT finds the keep-th newest finished task, and finished tasks with a lower seq go.
// With keep = 2 and finished seqs 3, 5, 8 and 9, OFFSET 1 lands on 8, so 3 and 5 are deleted. With
// fewer than `keep` finished tasks it yields NULL, the comparison is not true, and nothing is
// deleted. Pending and running tasks are left alone whatever their seq.
void TaskRepository::prune_finished(std::int64_t keep) {
  auto lock = db_.lock();
  db_.transaction([&] {
    db_.prepare(
           "DELETE FROM tasks WHERE status IN ('completed', 'failed') AND seq < (SELECT seq "
           "FROM tasks WHERE status IN ('completed', 'failed') ORDER BY seq DESC LIMIT 1 "
           "OFFSET ?)")
        .bind(1, keep - 1)
        .run();
  });
}

void TaskRepository::add_schedule(const ScheduleRow& schedule) {
  auto lock = db_.lock();
  db_.transaction([&] {
    db_.prepare(
           "INSERT INTO schedules (id, name, cron, description, enabled, created, last_run, "
           "next_run) VALUES (?,?,?,?,?,?,?,?)")
        .bind(1, schedule.id)
        .bind(2, schedule.name)
        .bind(3, schedule.cron)
        .bind(4, schedule.description)
        .bind(5, std::int64_t{schedule.enabled})
        .bind(6, schedule.created)
        .bind(7, schedule.last_run)
        .bind(8, schedule.next_run)
        .run();
  });
}

std::vector<ScheduleRow> TaskRepository::schedules() {
  static const std::string sql =
      std::string("SELECT ") + kScheduleColumns + " FROM schedules ORDER BY seq";
  auto lock = db_.lock();
  auto stmt = db_.prepare(sql);
  std::vector<ScheduleRow> rows;
  while (stmt.step()) rows.push_back(read_schedule(stmt));
  return rows;
}

std::int64_t TaskRepository::count_schedules() {
  auto lock = db_.lock();
  auto stmt = db_.prepare("SELECT count(*) FROM schedules");
  return stmt.step() ? stmt.integer(0) : 0;
}

// Both columns are written on each call, so a caller changing just one must pass the present value
// of the other. An unknown id changes nothing and is not reported.
void TaskRepository::set_runs(const std::string& id, std::optional<std::int64_t> last_run,
                              std::optional<std::int64_t> next_run) {
  auto lock = db_.lock();
  db_.transaction([&] {
    db_.prepare("UPDATE schedules SET last_run = ?, next_run = ? WHERE id = ?")
        .bind(1, last_run)
        .bind(2, next_run)
        .bind(3, id)
        .run();
  });
}

// RETURNING hands back the row as it stands after the change, which saves a second query. Only the
// flag changes; last_run and next_run keep their values.
std::optional<ScheduleRow> TaskRepository::set_enabled(const std::string& id, bool enabled) {
  static const std::string sql =
      std::string("UPDATE schedules SET enabled = ? WHERE id = ? RETURNING ") + kScheduleColumns;
  auto lock = db_.lock();
  std::optional<ScheduleRow> row;
  db_.transaction([&] {
    auto stmt = db_.prepare(sql);
    stmt.bind(1, std::int64_t{enabled}).bind(2, id);
    if (stmt.step()) row = read_schedule(stmt);
    while (stmt.step()) {
    }
  });
  return row;
}

bool TaskRepository::remove_schedule(const std::string& id) {
  auto lock = db_.lock();
  bool removed = false;
  db_.transaction([&] {
    db_.prepare("DELETE FROM schedules WHERE id = ?").bind(1, id).run();
    // The count must be taken before another statement runs on this connection, since it describes
    // the latest change only.
    removed = db_.changes() > 0;
  });
  return removed;
}

}  // namespace sidecar::store
