// The agent's background work as the routes see it: tasks and their runner, cron schedules,
// watchers and hosts from the configuration file. Size limits are checked here, at the edge.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "providers/http_stream.hpp"
#include "store/db.hpp"
#include "store/repository.hpp"
#include "store/tasks_repo.hpp"
#include "tasks/agent_config.hpp"
#include "tasks/errors.hpp"
#include "tasks/pollers.hpp"
#include "tasks/runner.hpp"
#include "tasks/scheduler.hpp"
#include "tasks/watchers.hpp"

namespace sidecar::tasks {

// Bytes of a description or name.
inline constexpr std::size_t kDescriptionLimit = std::size_t{32} * 1024;
inline constexpr std::size_t kCronLimit = 256;
inline constexpr std::int64_t kWaitingLimit = 1000;  // tasks waiting at once
inline constexpr std::int64_t kScheduleLimit = 500;
inline constexpr std::int64_t kFinishedKept = 5000;  // older finished tasks are removed
inline constexpr std::size_t kRunningLimit = 2;
// Every kept task, so the counts and the statistics drawn from the list cover them all.
inline constexpr std::int64_t kListLimit = kFinishedKept + kWaitingLimit + kRunningLimit;

struct TaskOptions {
  std::size_t max_running = kRunningLimit;
  std::string default_directory;  // where manual and scheduled tasks work
  AgentConfig config;
  Scheduler::Clock clock;                       // none: the system clock
  providers::HttpStreamer* streamer = nullptr;  // for URL watchers; none: they stay off
};

// The home folder as the default folder and the configuration file's watchers and hosts.
TaskOptions default_task_options();

class TaskService {
 public:
  TaskService(store::Database& db, store::Repository& sessions, TaskEngine& engine,
              const boost::asio::any_io_executor& executor, TaskOptions options);
  TaskService(const TaskService&) = delete;
  TaskService& operator=(const TaskService&) = delete;

  void start();
  void stop();

  // Queues a task. Throws TaskError when too many wait.
  store::TaskRow add(const NewTask& task);
  std::vector<store::TaskRow> tasks(std::int64_t limit = kListLimit) { return repo_.tasks(limit); }
  std::optional<store::TaskRow> task(const std::string& id) { return repo_.task(id); }

  // Throws TaskError for an expression that does not parse or never matches.
  store::ScheduleRow add_schedule(const std::string& name, const std::string& cron,
                                  const std::string& description);
  std::vector<store::ScheduleRow> schedules() { return repo_.schedules(); }
  // nullopt, false: no schedule of that id.
  std::optional<store::ScheduleRow> set_schedule_enabled(const std::string& id, bool enabled);
  bool remove_schedule(const std::string& id);

  nlohmann::json watchers();  // [{id, path, description, enabled, last_triggered?}]
  nlohmann::json hosts();     // [{id, name, host, user, port?}]

  // The stored tasks and schedules were replaced (a restore): tasks shown running that no
  // longer run are failed, missed schedule times skipped, waiting tasks started.
  void restored();

  const std::string& default_directory() const { return options_.default_directory; }

 private:
  void on_watcher(const WatcherConfig& watcher, const std::vector<std::string>& changed);

  TaskOptions options_;
  store::TaskRepository repo_;
  TaskRunner runner_;
  Scheduler scheduler_;
  Watchers watchers_;
  Pollers pollers_;
};

}  // namespace sidecar::tasks
