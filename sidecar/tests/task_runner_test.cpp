// The task runner and the scheduler in-process, with an engine the test lets finish and a
// clock the test sets: the bound on running tasks and the order of the rest, what a crash
// leaves behind, a due schedule firing once, one task per schedule at a time, and a schedule
// switched off or deleted.
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "store/ids.hpp"
#include "support/sidecar_process.hpp"
#include "tasks/runner.hpp"
#include "tasks/scheduler.hpp"

namespace sidecar::testing {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Gate =
    asio::experimental::concurrent_channel<void(boost::system::error_code, tasks::EngineOutcome)>;

// An engine whose runs end when the test says so.
class GatedEngine final : public tasks::TaskEngine {
 public:
  asio::awaitable<tasks::EngineOutcome> run(const tasks::EngineRequest& request) override {
    auto gate = std::make_shared<Gate>(co_await asio::this_coro::executor, 1);
    {
      std::lock_guard lock(mutex_);
      calls_.push_back({request, gate});
    }
    changed_.notify_all();
    auto [ec, outcome] = co_await gate->async_receive(asio::as_tuple(asio::use_awaitable));
    co_return outcome;
  }

  bool wait_calls(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] { return calls_.size() >= count; });
  }
  tasks::EngineRequest request(std::size_t index) {
    std::lock_guard lock(mutex_);
    return calls_.at(index).request;
  }
  void finish(std::size_t index, tasks::EngineOutcome outcome) {
    std::lock_guard lock(mutex_);
    calls_.at(index).gate->try_send(boost::system::error_code{}, std::move(outcome));
  }
  std::size_t calls() {
    std::lock_guard lock(mutex_);
    return calls_.size();
  }

 private:
  struct Call {
    tasks::EngineRequest request;
    std::shared_ptr<Gate> gate;
  };
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Call> calls_;
};

class TaskRunnerTest : public ::testing::Test {
 public:
  TaskRunnerTest()
      : db_(store::Database::open(folder_.path() / "velmora.db", {})),
        sessions_(*db_),
        tasks_(*db_),
        work_(asio::make_work_guard(io_)) {
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~TaskRunnerTest() override {
    work_.reset();
    io_.stop();
    for (auto& thread : threads_) thread.join();
  }

 protected:
  store::TaskRow pending(const std::string& description) {
    store::TaskRow row;
    row.id = new_id("task_");
    row.description = description;
    row.status = "pending";
    row.directory = folder_.path().string();
    row.created = now_ms();
    tasks_.add_task(row);
    return row;
  }

  // The runner posts to the event loop's threads until they end, so the fixture owns it and
  // ends those threads before the runner goes.
  tasks::TaskRunner& runner(std::size_t max_running) {
    return runner_.emplace(sessions_, tasks_, engine_, io_.get_executor(), max_running);
  }

  std::string status(const std::string& id) { return tasks_.task(id).value().status; }

  bool wait_status(const std::string& id, const std::string& wanted) {
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (status(id) == wanted) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  TempFolder folder_;
  std::unique_ptr<store::Database> db_;
  store::Repository sessions_;
  store::TaskRepository tasks_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
  GatedEngine engine_;
  std::optional<tasks::TaskRunner> runner_;
};

TEST_F(TaskRunnerTest, RunsAtMostTheBoundAtOnceAndTheRestInTheOrderTheyCame) {
  auto first = pending("first");
  auto second = pending("second");
  auto third = pending("third");
  runner(2).start();

  ASSERT_TRUE(engine_.wait_calls(2));
  ASSERT_TRUE(wait_status(second.id, "running"));
  EXPECT_EQ(status(first.id), "running");
  EXPECT_EQ(status(third.id), "pending");
  EXPECT_EQ(engine_.request(0).description, "first");

  // Each runs in a session of its own, made in the task's folder and named after it.
  auto task = tasks_.task(first.id).value();
  ASSERT_TRUE(task.session_id.has_value());
  EXPECT_EQ(engine_.request(0).session_id, *task.session_id);
  auto session = sessions_.session(*task.session_id).value();
  EXPECT_EQ(session.title, "Task: first");
  EXPECT_EQ(session.directory, folder_.path().string());
  EXPECT_NE(engine_.request(1).session_id, *task.session_id);

  engine_.finish(0, {std::nullopt, 0.0123, "fake/model-a"});
  ASSERT_TRUE(wait_status(first.id, "completed"));
  ASSERT_TRUE(engine_.wait_calls(3)) << "the freed place goes to the waiting task";
  EXPECT_EQ(engine_.request(2).description, "third");

  engine_.finish(1, {std::string("the provider refused"), std::nullopt, std::nullopt});
  engine_.finish(2, {std::nullopt, std::nullopt, std::nullopt});
  ASSERT_TRUE(wait_status(second.id, "failed"));
  ASSERT_TRUE(wait_status(third.id, "completed"));

  auto done = tasks_.task(first.id).value();
  EXPECT_EQ(done.cost, 0.0123);
  EXPECT_EQ(done.used_model, "fake/model-a");
  ASSERT_TRUE(done.started && done.completed);
  EXPECT_LE(*done.started, *done.completed);
  EXPECT_EQ(tasks_.task(second.id).value().error, "the provider refused");
  EXPECT_FALSE(tasks_.task(third.id).value().cost.has_value());
  EXPECT_EQ(engine_.calls(), 3u);
}

TEST_F(TaskRunnerTest, ATaskLeftRunningByAnEarlierProcessIsFailedWithTheReason) {
  auto interrupted = pending("was running");
  ASSERT_TRUE(tasks_.claim_next(now_ms()).has_value());
  auto waiting = pending("still waiting");

  runner(2).start();
  ASSERT_TRUE(engine_.wait_calls(1));
  auto failed = tasks_.task(interrupted.id).value();
  EXPECT_EQ(failed.status, "failed");
  EXPECT_EQ(failed.error, tasks::kInterrupted);
  EXPECT_TRUE(failed.completed.has_value());
  EXPECT_EQ(engine_.request(0).description, "still waiting");
  engine_.finish(0, {});
  EXPECT_TRUE(wait_status(waiting.id, "completed"));
}

TEST_F(TaskRunnerTest, ATaskWhoseFolderIsGoneFailsWithoutRunning) {
  auto row = pending("somewhere else");
  std::filesystem::path gone = folder_.path() / "gone";
  {
    auto lock = db_->lock();
    db_->prepare("UPDATE tasks SET directory = ? WHERE id = ?")
        .bind(1, gone.string())
        .bind(2, row.id)
        .run();
  }
  runner(1).start();
  ASSERT_TRUE(wait_status(row.id, "failed"));
  EXPECT_EQ(tasks_.task(row.id)->error,
            "The task's folder " + gone.string() + " is no longer there");
  EXPECT_EQ(engine_.calls(), 0u);
}

class SchedulerTest : public TaskRunnerTest {
 protected:
  // Today at 12:00:00 UTC, whatever the zone: the tests ask only for whole minutes.
  static constexpr std::int64_t kNoon = 1'718'798'400'000;  // 2024-06-19T12:00:00Z

  tasks::Scheduler scheduler(std::int64_t& clock) {
    return tasks::Scheduler(
        tasks_,
        [this](const tasks::NewTask& task) {
          store::TaskRow row;
          row.id = new_id("task_");
          row.description = task.description;
          row.status = "pending";
          row.directory = task.directory;
          row.origin = task.origin;
          row.created = now_ms();
          tasks_.add_task(row);
          return row;
        },
        folder_.path().string(), io_.get_executor(), [&clock] { return clock; });
  }

  store::ScheduleRow every_minute(std::int64_t next_run) {
    store::ScheduleRow row{"sch_test", "nightly", "* * * * *",  "clean up",
                           true,       kNoon,     std::nullopt, next_run};
    tasks_.add_schedule(row);
    return row;
  }
};

TEST_F(SchedulerTest, ADueScheduleFiresOnceAndMovesItsNextRunOn) {
  std::int64_t clock = kNoon;
  auto schedules = scheduler(clock);
  every_minute(kNoon + 60'000);

  EXPECT_EQ(schedules.fire_due(kNoon + 59'999), kNoon + 60'000) << "not due yet";
  EXPECT_TRUE(tasks_.tasks(10).empty());

  EXPECT_EQ(schedules.fire_due(kNoon + 60'250), kNoon + 120'000);
  EXPECT_EQ(schedules.fire_due(kNoon + 60'900), kNoon + 120'000) << "the same minute again";
  auto made = tasks_.tasks(10);
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].description, "[scheduled:sch_test] clean up");
  EXPECT_EQ(made[0].origin, "schedule:sch_test");
  EXPECT_EQ(made[0].directory, folder_.path().string());
  auto stored = tasks_.schedules().at(0);
  EXPECT_EQ(stored.last_run, kNoon + 60'250);
  EXPECT_EQ(stored.next_run, kNoon + 120'000);
}

TEST_F(SchedulerTest, ScheduleWaitsWhileItsPreviousTaskHasNotEnded) {
  std::int64_t clock = kNoon;
  auto schedules = scheduler(clock);
  every_minute(kNoon + 60'000);
  schedules.fire_due(kNoon + 60'000);
  schedules.fire_due(kNoon + 120'000);
  ASSERT_EQ(tasks_.tasks(10).size(), 1u) << "the first task is still waiting";
  EXPECT_EQ(tasks_.schedules().at(0).last_run, kNoon + 60'000);
  EXPECT_EQ(tasks_.schedules().at(0).next_run, kNoon + 180'000);

  auto first = tasks_.claim_next(now_ms()).value();
  tasks_.finish(first.id, {"completed", std::nullopt, std::nullopt, std::nullopt}, now_ms());
  schedules.fire_due(kNoon + 180'000);
  EXPECT_EQ(tasks_.tasks(10).size(), 2u);
}

TEST_F(SchedulerTest, ASwitchedOffScheduleFiresNothingAndADeletedOneIsGone) {
  std::int64_t clock = kNoon;
  auto schedules = scheduler(clock);
  every_minute(kNoon + 60'000);
  ASSERT_TRUE(tasks_.set_enabled("sch_test", false).has_value());
  EXPECT_EQ(schedules.fire_due(kNoon + 60'000), kNoon + 120'000) << "its times still move on";
  EXPECT_TRUE(tasks_.tasks(10).empty());

  EXPECT_EQ(tasks_.set_enabled("sch_test", true)->enabled, true);
  schedules.fire_due(kNoon + 120'000);
  EXPECT_EQ(tasks_.tasks(10).size(), 1u);

  EXPECT_TRUE(tasks_.remove_schedule("sch_test"));
  EXPECT_FALSE(tasks_.remove_schedule("sch_test"));
  EXPECT_FALSE(tasks_.set_enabled("sch_test", true).has_value());
  EXPECT_EQ(schedules.fire_due(kNoon + 180'000), std::nullopt);
  EXPECT_TRUE(tasks_.schedules().empty());
  EXPECT_EQ(tasks_.tasks(10).size(), 1u) << "its tasks stay";
}

TEST_F(SchedulerTest, TimesMissedWhileStoppedAreSkippedNotFired) {
  std::int64_t clock = kNoon;
  auto schedules = scheduler(clock);
  every_minute(kNoon - 3'600'000);
  schedules.skip_missed(kNoon + 30'000);
  EXPECT_TRUE(tasks_.tasks(10).empty());
  EXPECT_EQ(tasks_.schedules().at(0).next_run, kNoon + 60'000);
}

}  // namespace
}  // namespace sidecar::testing
