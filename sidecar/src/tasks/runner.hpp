// Runs agent tasks in the background: each in a new session of its own, through the engine,
// at most `max_running` at once; the others wait in the order they came. A task's state lives
// in storage only, so what an earlier process left running is found and marked failed.
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/strand.hpp>
#include <cstddef>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "store/repository.hpp"
#include "store/tasks_repo.hpp"

namespace sidecar::tasks {

struct EngineRequest {
  std::string session_id;
  std::string description;
  std::optional<std::string> provider;  // both or neither; none: the configured choice
  std::optional<std::string> model;
};

struct EngineOutcome {
  std::optional<std::string> error;  // set when the run failed
  std::optional<double> cost;
  std::optional<std::string> model;  // "{provider}/{model}" that answered
};

// What a task's description is run through: the agent engine, or a stand-in in tests.
class TaskEngine {
 public:
  virtual ~TaskEngine() = default;
  virtual boost::asio::awaitable<EngineOutcome> run(const EngineRequest& request) = 0;
};

constexpr const char* kInterrupted = "Interrupted: the sidecar stopped while this task was running";
constexpr const char* kRestoredAway =
    "Interrupted: a restored backup replaced the tasks while this one was running";

class TaskRunner {
 public:
  TaskRunner(store::Repository& sessions, store::TaskRepository& tasks, TaskEngine& engine,
             const boost::asio::any_io_executor& executor, std::size_t max_running);

  // Marks the tasks an earlier process left running as failed, then starts what waits.
  void start();
  // Starts waiting tasks while there is room (after one was added or one ended).
  void wake();
  // No task starts afterwards; those running end with the event loop.
  void stop() { stopped_ = true; }
  // The stored tasks were replaced: those shown running that this runner does not run are
  // failed, and what waits is started.
  void restored();

 private:
  void fill();  // on strand_
  boost::asio::awaitable<void> run(store::TaskRow task);
  void finished();

  store::Repository& sessions_;
  store::TaskRepository& tasks_;
  TaskEngine& engine_;
  boost::asio::any_io_executor executor_;
  boost::asio::strand<boost::asio::any_io_executor> strand_;
  std::size_t max_running_;
  std::size_t running_ = 0;  // strand_ only
  std::mutex mutex_;
  std::set<std::string> running_ids_;  // guarded by mutex_
  std::atomic<bool> stopped_{false};
};

// The title of a task's session: its description's first line, shortened.
std::string session_title(const std::string& description);

}  // namespace sidecar::tasks
