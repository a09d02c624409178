/*
 * Sleeps until the nearest next run, fires what is due and sleeps again. start first moves missed
 * runs on and then spawns loop, which calls fire_due and waits on the timer; wake, restored and
 * stop cancel that wait to make it look again at once. These handlers and the loop share one
 * strand, so the timer and the stop flag need no lock.
 */
#include "tasks/scheduler.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>

#include "app/log.hpp"
#include "tasks/cron.hpp"
#include "tasks/errors.hpp"

namespace sidecar::tasks {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

// Wakes at least this often, so a change of the wall clock is noticed.
constexpr std::int64_t kLongestSleepMs = 30'000;

}  // namespace

std::optional<std::int64_t> next_run_after(const std::string& cron, std::int64_t after_ms) {
  auto parsed = parse_cron(cron);
  auto* schedule = std::get_if<CronSchedule>(&parsed);
  if (!schedule) return std::nullopt;
  // Whole seconds suffice because cron times fall on full minutes. In UTC with "* * * * *", 59999
  // ms becomes 59 s and gives 60000, while 60000 gives 120000.
  auto seconds = next_cron_time(*schedule, after_ms / 1000);
  if (!seconds) return std::nullopt;
  return *seconds * 1000;
}

Scheduler::Scheduler(store::TaskRepository& tasks, AddTask add, std::string directory,
                     const asio::any_io_executor& executor, Clock clock)
    : tasks_(tasks),
      add_(std::move(add)),
      directory_(std::move(directory)),
      strand_(asio::make_strand(executor)),
      timer_(strand_),
      clock_(std::move(clock)) {}

void Scheduler::start() {
  asio::post(strand_, [this] {
    try {
      // Has to run before the loop starts, or its first pass would fire the runs that were missed.
      skip_missed(clock_());
    } catch (const std::exception& error) {
      log::error("schedule", "cannot read the schedules", {{"reason", error.what()}});
    }
    asio::co_spawn(strand_, loop(), asio::detached);
  });
}

void Scheduler::wake() {
  // Cancelling ends the loop's wait early, and its next pass reads the schedules afresh.
  asio::post(strand_, [this] { timer_.cancel(); });
}

void Scheduler::restored() {
  asio::post(strand_, [this] {
    try {
      skip_missed(clock_());
    } catch (const std::exception& error) {
      log::error("schedule", "cannot read the schedules", {{"reason", error.what()}});
    }
    timer_.cancel();
  });
}

void Scheduler::stop() {
  asio::post(strand_, [this] {
    // Set before the cancel, so the loop finds it when the wait returns.
    stopped_ = true;
    timer_.cancel();
  });
}

void Scheduler::skip_missed(std::int64_t now) {
  for (const auto& schedule : tasks_.schedules()) {
    // Next runs still ahead are left alone; only past or absent ones are worked out again.
    if (schedule.next_run && *schedule.next_run > now) continue;
    tasks_.set_runs(schedule.id, schedule.last_run, next_run_after(schedule.cron, now));
  }
}

std::optional<std::int64_t> Scheduler::fire_due(std::int64_t now) {
  std::optional<std::int64_t> earliest;
  for (const auto& schedule : tasks_.schedules()) {
    auto last_run = schedule.last_run;
    auto next_run = schedule.next_run;
    // A schedule without a next run gets one but does not fire in this pass.
    if (!next_run) {
      next_run = next_run_after(schedule.cron, now);
      tasks_.set_runs(schedule.id, last_run, next_run);
    } else if (*next_run <= now) {
      std::string origin = "schedule:" + schedule.id;
      if (!schedule.enabled) {
        // Stays quiet; its times still move on.
      } else if (tasks_.has_open(origin)) {
        log::warn("schedule", "skipped: the previous task of this schedule has not ended",
                  {{"schedule", schedule.id}});
      } else {
        try {
          add_(NewTask{"[scheduled:" + schedule.id + "] " + schedule.description, directory_,
                       origin, std::nullopt, std::nullopt});
          // Moves only when a task was really made, so a skipped or refused run keeps the earlier
          // time.
          last_run = now;
        } catch (const TaskError& error) {
          log::warn("schedule", "could not make the scheduled task",
                    {{"schedule", schedule.id}, {"reason", error.what()}});
        }
      }
      // Counted from now and not from the old next run, so several overdue times make one task: a
      // five-minute schedule due at 10:00 and seen at 10:12 fires once, then waits for 10:15.
      next_run = next_run_after(schedule.cron, now);
      tasks_.set_runs(schedule.id, last_run, next_run);
    }
    if (next_run && (!earliest || *next_run < *earliest)) earliest = next_run;
  }
  return earliest;
}

asio::awaitable<void> Scheduler::loop() {
  while (!stopped_) {
    std::int64_t now = clock_();
    std::optional<std::int64_t> next;
    try {
      next = fire_due(now);
    } catch (const std::exception& error) {
      log::error("schedule", "cannot fire the schedules", {{"reason", error.what()}});
    }
    std::int64_t sleep = kLongestSleepMs;
    // A run 5 seconds away sleeps 5000 ms and one 2 hours away 30000 ms; the lower bound turns a
    // time already past into no wait. After an error next is empty and the longest sleep applies.
    if (next) sleep = std::clamp<std::int64_t>(*next - now, 0, kLongestSleepMs);
    timer_.expires_after(std::chrono::milliseconds(sleep));
    // The error code comes back as a value, so a cancelled wait does not throw and simply leads to
    // the next check of stopped_.
    co_await timer_.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

}  // namespace sidecar::tasks
