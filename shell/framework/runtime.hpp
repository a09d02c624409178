// The asynchronous run time: one Asio context served by a few long-lived worker threads.
// Tasks are coroutines spawned onto it; nothing here touches GTK.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

namespace velmora::fw {

namespace asio = boost::asio;

class Runtime {
 public:
  explicit Runtime(std::size_t threads = 4);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::any_io_executor executor() { return context_->get_executor(); }
  asio::io_context& context() { return *context_; }

  // Runs `task` on a strand of its own; nobody awaits it. An exception that escapes it is
  // dropped. The strand keeps a task that races operations from being resumed on two workers.
  void spawn(asio::awaitable<void> task) {
    asio::co_spawn(asio::make_strand(*context_), std::move(task), asio::detached);
  }

  // Stops the workers after the queued handlers; called by the destructor.
  void shutdown();

 private:
  // Each worker holds the context too: when the run time's owner goes in a task of its own, that
  // worker is detached and the context ends after the worker leaves run(), not beneath it.
  std::shared_ptr<asio::io_context> context_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> workers_;
};

}  // namespace velmora::fw
