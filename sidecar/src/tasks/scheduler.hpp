// Fires cron schedules: a due schedule makes a task whose description begins
// "[scheduled:{id}]", unless its previous task is still waiting or running. Only minutes that
// come while the sidecar runs fire; those missed while it was stopped are skipped.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "store/tasks_repo.hpp"

namespace sidecar::tasks {

// A task another part of the sidecar asks for.
struct NewTask {
  std::string description;
  std::string directory;
  std::optional<std::string> origin;
  std::optional<std::string> provider;
  std::optional<std::string> model;
};

// Adds a task to the queue and gives it, or throws TaskError.
using AddTask = std::function<store::TaskRow(const NewTask&)>;

// The next run of `cron` after `after_ms`, in milliseconds; nullopt when it has none.
std::optional<std::int64_t> next_run_after(const std::string& cron, std::int64_t after_ms);

class Scheduler {
 public:
  using Clock = std::function<std::int64_t()>;  // milliseconds since the epoch

  Scheduler(store::TaskRepository& tasks, AddTask add, std::string directory,
            const boost::asio::any_io_executor& executor, Clock clock);

  // Moves next runs that passed while the sidecar was stopped to their next time, then waits.
  void start();
  // The schedules changed: look again.
  void wake();
  void stop();
  // The stored schedules were replaced: their past times are skipped, not fired.
  void restored();

  // Makes the tasks of the schedules due at `now` and moves their next runs on; gives the
  // earliest next run of all.
  std::optional<std::int64_t> fire_due(std::int64_t now);
  // Recomputes every next run from `now` without firing.
  void skip_missed(std::int64_t now);

 private:
  boost::asio::awaitable<void> loop();

  store::TaskRepository& tasks_;
  AddTask add_;
  std::string directory_;
  boost::asio::strand<boost::asio::any_io_executor> strand_;
  boost::asio::steady_timer timer_;
  Clock clock_;
  bool stopped_ = false;  // strand_ only
};

}  // namespace sidecar::tasks
