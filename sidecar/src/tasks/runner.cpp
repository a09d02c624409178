/*
 * Moves waiting tasks from storage into running coroutines, up to a fixed number at a time. wake
 * posts fill to the strand, fill claims tasks and spawns run for each, and finished frees the
 * place and calls fill again, so the queue keeps draining without a timer. The count of running
 * tasks belongs to the strand, while their ids sit behind a mutex because run and restored touch
 * them from elsewhere.
 */
#include "tasks/runner.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <exception>

#include "app/folders.hpp"
#include "app/log.hpp"
#include "store/ids.hpp"

namespace sidecar::tasks {

namespace asio = boost::asio;

namespace {

constexpr std::size_t kTitleLength = 60;

// Cuts UTF-8 text to at most `limit` bytes without splitting a character.
std::string cut(const std::string& text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end) + "…";
}

}  // namespace

// Uses the first line even when it is blank, so "\nFix it" is titled "Task: (no description)". The
// length limit counts bytes and leaves out the prefix and the ellipsis.
std::string session_title(const std::string& description) {
  std::string line = description.substr(0, description.find('\n'));
  auto start = line.find_first_not_of(" \t\r");
  line = start == std::string::npos ? std::string() : line.substr(start);
  return "Task: " + (line.empty() ? std::string("(no description)") : cut(line, kTitleLength));
}

TaskRunner::TaskRunner(store::Repository& sessions, store::TaskRepository& tasks,
                       TaskEngine& engine, const asio::any_io_executor& executor,
                       std::size_t max_running)
    : sessions_(sessions),
      tasks_(tasks),
      engine_(engine),
      executor_(executor),
      strand_(asio::make_strand(executor)),
      max_running_(max_running < 1 ? 1 : max_running) {}

void TaskRunner::start() {
  // Comes before wake, while this runner has claimed nothing yet, so every task found running is a
  // leftover.
  if (int failed = tasks_.fail_running(kInterrupted, now_ms())) {
    log::warn("tasks", "marked tasks failed that an earlier run left running",
              {{"count", std::to_string(failed)}});
  }
  wake();
}

void TaskRunner::restored() {
  std::vector<std::string> still;
  {
    // Copies the ids so that the lock is not held during the storage call.
    std::lock_guard lock(mutex_);
    still.assign(running_ids_.begin(), running_ids_.end());
  }
  tasks_.fail_running(kRestoredAway, now_ms(), still);
  wake();
}

void TaskRunner::wake() {
  asio::post(strand_, [this] { fill(); });
}

void TaskRunner::fill() {
  while (!stopped_ && running_ < max_running_) {
    std::optional<store::TaskRow> task;
    try {
      // A storage error ends this round without taking a place; the next wake or finished task
      // tries again.
      task = tasks_.claim_next(now_ms());
    } catch (const std::exception& error) {
      log::error("tasks", "cannot read the waiting tasks", {{"reason", error.what()}});
      return;
    }
    if (!task) return;
    // Counted before the coroutine is spawned, so the loop condition already includes this task on
    // its next turn.
    ++running_;
    {
      std::lock_guard lock(mutex_);
      running_ids_.insert(task->id);
    }
    // Each task on a strand of its own, so tasks run side by side.
    asio::co_spawn(asio::make_strand(executor_), run(std::move(*task)),
                   [this](const std::exception_ptr&) { finished(); });
  }
}

void TaskRunner::finished() {
  // The completion handler does not run on strand_, so the change to running_ has to be posted
  // there.
  asio::post(strand_, [this] {
    --running_;
    fill();
  });
}

asio::awaitable<void> TaskRunner::run(store::TaskRow task) {
  // Starts out as failed, so a path that sets nothing more is never stored as a success.
  store::TaskEnd end{"failed", std::nullopt, std::nullopt, std::nullopt};
  try {
    // Checked before the session is created, so a missing folder leaves no empty session behind.
    if (!canonical_folder(task.directory)) {
      end.error = "The task's folder " + task.directory + " is no longer there";
    } else {
      auto session = sessions_.create_session(session_title(task.description), task.directory);
      tasks_.set_session(task.id, session.id);
      log::info("tasks", "task started", {{"task", task.id}, {"session", session.id}});
      // Named, not a temporary (the coroutine rule, docs/ARCHITECTURE.md).
      EngineRequest request{session.id, task.description, task.provider, task.model};
      EngineOutcome outcome = co_await engine_.run(request);
      end.status = outcome.error ? "failed" : "completed";
      end.error = outcome.error;
      end.cost = outcome.cost;
      end.used_model = outcome.model;
    }
  } catch (const std::exception& error) {
    end.status = "failed";
    end.error = std::string("The task could not run: ") + error.what();
  }
  // Has its own try so that a storage failure is logged and the id below is still removed.
  try {
    tasks_.finish(task.id, end, now_ms());
  } catch (const std::exception& error) {
    log::error("tasks", "cannot store the end of a task",
               {{"task", task.id}, {"reason", error.what()}});
  }
  {
    // The id goes only after the end is stored; until then restored still counts the task as
    // running here.
    std::lock_guard lock(mutex_);
    running_ids_.erase(task.id);
  }
  log::info("tasks", "task ended", {{"task", task.id}, {"status", end.status}});
}

}  // namespace sidecar::tasks
