/*
 * Binds the repository, runner, scheduler, watchers and pollers into one service. Work comes in by
 * three ways, a direct add(), a due schedule and a watcher's or poller's trigger, and they meet in
 * add(), which stores a pending row and wakes the runner. The rows are the shared state: the
 * limits, the one-task-per-watcher rule and the last trigger times are read from them, not from
 * counters held here. Schedules are timed by a clock that can be replaced, while task rows are
 * stamped with the system's.
 */
#include "tasks/service.hpp"

#include <cstdlib>

#include "app/folders.hpp"
#include "app/log.hpp"
#include "app/paths.hpp"
#include "store/ids.hpp"
#include "tasks/cron.hpp"

namespace sidecar::tasks {

using json = nlohmann::json;

namespace {

// An empty clock becomes now_ms(), so the scheduler is handed one it can call without a check.
Scheduler::Clock clock_or_system(Scheduler::Clock clock) {
  if (clock) return clock;
  return [] { return now_ms(); };
}

// VELMORA_SCHEDULE_CLOCK_OFFSET_MS moves the clock the schedules are timed by that many
// milliseconds from the system's, so that a test reaches a minute's end without waiting for it.
std::optional<std::int64_t> schedule_clock_offset() {
  // The whole text must be a decimal number: "-60000" moves the clock back a minute, while "60s"
  // stops at the "s" and counts as not set, as does an empty value.
  const char* text = std::getenv("VELMORA_SCHEDULE_CLOCK_OFFSET_MS");
  if (!text || !*text) return std::nullopt;
  char* end = nullptr;
  long long value = std::strtoll(text, &end, 10);
  if (!end || *end != '\0') return std::nullopt;
  return value;
}

}  // namespace

// Each step has a fallback: without a home folder, or when it cannot be resolved, tasks work in
// "/"; without a configuration file the config stays empty. The streamer is left null, so whoever
// wants URL watchers sets it before building the service.
TaskOptions default_task_options() {
  TaskOptions options;
  auto home = home_folder();
  options.default_directory = home ? canonical_folder(home->string()).value_or("/") : "/";
  if (auto file = agent_config_file()) options.config = read_agent_config(*file);
  if (auto offset = schedule_clock_offset()) {
    log::warn("schedule", "the schedules follow a moved clock",
              {{"offset_ms", std::to_string(*offset)}});
    options.clock = [offset = *offset] { return now_ms() + offset; };
  }
  return options;
}

// Members are built in the order the class declares them, and options_ has to stay first because
// the others are built from it. The callbacks capture `this`, so the service must stay at one
// address, which the deleted copy operations secure.
TaskService::TaskService(store::Database& db, store::Repository& sessions, TaskEngine& engine,
                         const boost::asio::any_io_executor& executor, TaskOptions options)
    : options_(std::move(options)),
      repo_(db),
      runner_(sessions, repo_, engine, executor, options_.max_running),
      scheduler_(
          repo_, [this](const NewTask& task) { return add(task); }, options_.default_directory,
          executor, clock_or_system(options_.clock)),
      watchers_(executor, options_.config.watchers,
                [this](const WatcherConfig& watcher, const std::vector<std::string>& changed) {
                  on_watcher(watcher, changed);
                }),
      pollers_(executor, options_.streamer, options_.config.watchers, options_.default_directory,
               [this](const WatcherConfig& watcher, const std::vector<std::string>& changed) {
                 on_watcher(watcher, changed);
               }) {}

// The runner goes first, ahead of the three that feed it through add().
void TaskService::start() {
  runner_.start();
  scheduler_.start();
  watchers_.start();
  pollers_.start();
}

// Watchers::stop() only posts its work to a strand, so a last trigger may still reach add() after
// this returns; the service has to outlive the executor's pending work.
void TaskService::stop() {
  runner_.stop();
  scheduler_.stop();
  watchers_.stop();
  pollers_.stop();
}

// The limit is checked before anything is written, so a refused task leaves no row. wake() comes
// after add_task(), since the runner can only find a task that is already stored. Finished tasks
// are pruned here, which ties the cleanup to the arrival of new ones.
store::TaskRow TaskService::add(const NewTask& task) {
  if (repo_.count_waiting() >= kWaitingLimit) {
    throw TaskError(TaskError::Kind::TooMany, "Too many tasks are waiting (" +
                                                  std::to_string(kWaitingLimit) +
                                                  "); try again once some have run");
  }
  store::TaskRow row;
  row.id = new_id("task_");
  row.description = task.description;
  row.status = "pending";
  row.directory = task.directory;
  row.origin = task.origin;
  row.provider = task.provider;
  row.model = task.model;
  row.created = now_ms();
  repo_.add_task(row);
  repo_.prune_finished(kFinishedKept);
  runner_.wake();
  return row;
}

// The expression is checked before the count, so a bad one is reported as such even when the
// schedules are full.
store::ScheduleRow TaskService::add_schedule(const std::string& name, const std::string& cron,
                                             const std::string& description) {
  auto parsed = parse_cron(cron);
  if (auto* error = std::get_if<CronError>(&parsed)) {
    throw TaskError(TaskError::Kind::BadRequest, "Invalid cron expression: " + error->message);
  }
  // The scheduler's clock, not plain now_ms(), so that the first run is reckoned on the same time
  // the scheduler later compares it with. Cron times are in seconds and rows in milliseconds:
  // 90500 goes in as 90, and a next time of 120 is stored as 120000.
  std::int64_t now = options_.clock ? options_.clock() : now_ms();
  auto next = next_cron_time(std::get<CronSchedule>(parsed), now / 1000);
  if (!next) {
    throw TaskError(TaskError::Kind::BadRequest,
                    "Invalid cron expression: it never matches a day of the calendar");
  }
  if (repo_.count_schedules() >= kScheduleLimit) {
    throw TaskError(TaskError::Kind::TooMany,
                    "There are " + std::to_string(kScheduleLimit) + " schedules already");
  }
  // Short ids: they stand in the description of every task a schedule makes.
  store::ScheduleRow row{
      new_id("sch_").substr(0, 16), name, cron, description, true, now, std::nullopt, *next * 1000};
  // Stored first, then the scheduler is woken, so that it sees the new row.
  repo_.add_schedule(row);
  scheduler_.wake();
  return row;
}

std::optional<store::ScheduleRow> TaskService::set_schedule_enabled(const std::string& id,
                                                                    bool enabled) {
  // An unknown id changes nothing, so the scheduler is left asleep.
  auto row = repo_.set_enabled(id, enabled);
  if (row) scheduler_.wake();
  return row;
}

bool TaskService::remove_schedule(const std::string& id) {
  bool removed = repo_.remove_schedule(id);
  if (removed) scheduler_.wake();
  return removed;
}

json TaskService::watchers() {
  json out = json::array();
  for (const auto& watcher : watchers_.list()) {
    json entry = {{"id", watcher.id},
                  {"path", watcher.path},
                  {"description", watcher.description},
                  {"enabled", watcher.enabled}};
    // The origin must be spelled as on_watcher() spells it, or the last task is not found. A
    // watcher that has made no task gets no `last_triggered` member.
    if (auto last = repo_.last_created("watcher:" + watcher.id)) entry["last_triggered"] = *last;
    out.push_back(std::move(entry));
  }
  return out;
}

json TaskService::hosts() {
  json out = json::array();
  for (const auto& host : options_.config.hosts) out.push_back(to_json(host));
  return out;
}

// Called for file changes and for polled URLs alike. A watcher "docs" with the prompt "Summarize"
// and one changed file gives "[watcher:docs] Summarize", a blank line, "Changed:" and "- " with
// the path; with no names the list is left out.
void TaskService::on_watcher(const WatcherConfig& watcher,
                             const std::vector<std::string>& changed) {
  std::string origin = "watcher:" + watcher.id;
  // One task at a time per watcher: what its own task writes does not start another.
  if (repo_.has_open(origin)) {
    log::info("watchers", "change ignored while the watcher's task runs",
              {{"watcher", watcher.id}});
    return;
  }
  std::string description = "[watcher:" + watcher.id + "] " + watcher.prompt;
  if (!changed.empty()) {
    description += "\n\nChanged:";
    for (const auto& path : changed) description += "\n- " + path;
  }
  try {
    // A path watcher's task works beside what changed; other sources have no folder of their own
    // and use the default one.
    std::string folder = watcher.source == WatcherConfig::Source::path
                             ? Watchers::folder_of(watcher).string()
                             : options_.default_directory;
    add(NewTask{description, folder, origin, std::nullopt, std::nullopt});
  } catch (const TaskError& error) {
    // With the waiting limit reached the change is dropped, not kept for later; the next change
    // tries again.
    log::warn("watchers", "could not make the watcher's task",
              {{"watcher", watcher.id}, {"reason", error.what()}});
  }
}

// Only these two are told, as the watchers and pollers are set up from the options and not from
// the replaced rows.
void TaskService::restored() {
  runner_.restored();
  scheduler_.restored();
}

}  // namespace sidecar::tasks
