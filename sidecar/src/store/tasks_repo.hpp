// Storage of agent tasks and cron schedules. Every method takes the connection's lock itself;
// tasks are handed to the runner by claim_next(), which moves the oldest waiting one to
// "running" in the same statement, so no task is started twice.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "store/db.hpp"

namespace sidecar::store {

struct TaskRow {
  std::string id;
  std::string description;
  std::string status;  // "pending", "running", "completed", "failed"
  std::string directory;
  std::optional<std::string> origin;      // "schedule:{id}" or "watcher:{id}"; none for manual
  std::optional<std::string> provider;    // as asked for
  std::optional<std::string> model;       // as asked for
  std::optional<std::string> used_model;  // "{provider}/{model}" of the run
  std::optional<std::string> session_id;
  std::optional<std::string> error;
  std::optional<double> cost;
  std::int64_t created = 0;
  std::optional<std::int64_t> started;
  std::optional<std::int64_t> completed;
};

// {id, description, status, session_id?, error?, created_at, started_at?, completed_at?,
//  model?, cost?}
nlohmann::json to_json(const TaskRow& task);

struct ScheduleRow {
  std::string id;
  std::string name;
  std::string cron;
  std::string description;
  bool enabled = true;
  std::int64_t created = 0;
  std::optional<std::int64_t> last_run;
  std::optional<std::int64_t> next_run;
};

// {id, name, cron, description, enabled, created_at, last_run?, next_run?}
nlohmann::json to_json(const ScheduleRow& schedule);

struct TaskEnd {
  std::string status;  // "completed" or "failed"
  std::optional<std::string> error;
  std::optional<double> cost;
  std::optional<std::string> used_model;
};

class TaskRepository {
 public:
  explicit TaskRepository(Database& db) : db_(db) {}

  void add_task(const TaskRow& task);
  std::optional<TaskRow> task(const std::string& id);
  // Newest first.
  std::vector<TaskRow> tasks(std::int64_t limit);
  // The oldest waiting task, now marked running since `now`.
  std::optional<TaskRow> claim_next(std::int64_t now);
  void set_session(const std::string& id, const std::string& session_id);
  // Ends a running task; false when it is no longer there or no longer running.
  bool finish(const std::string& id, const TaskEnd& end, std::int64_t now);
  // Marks every running task but those in `still_running` failed with `reason`; the number
  // marked.
  int fail_running(const std::string& reason, std::int64_t now,
                   const std::vector<std::string>& still_running = {});
  std::int64_t count_waiting();
  // Whether a task of this origin is waiting or running.
  bool has_open(const std::string& origin);
  // When the newest task of this origin was made.
  std::optional<std::int64_t> last_created(const std::string& origin);
  // Removes the oldest finished tasks beyond the newest `keep` finished ones.
  void prune_finished(std::int64_t keep);

  void add_schedule(const ScheduleRow& schedule);
  // In the order they were made.
  std::vector<ScheduleRow> schedules();
  std::int64_t count_schedules();
  void set_runs(const std::string& id, std::optional<std::int64_t> last_run,
                std::optional<std::int64_t> next_run);
  // The schedule as changed; nullopt when there is none of that id.
  std::optional<ScheduleRow> set_enabled(const std::string& id, bool enabled);
  // False when there is none of that id. Its tasks stay.
  bool remove_schedule(const std::string& id);

 private:
  Database& db_;
};

}  // namespace sidecar::store
