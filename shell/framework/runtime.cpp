/*
 * Runs one Asio context on a fixed set of threads, which the work guard keeps waiting while idle
 * until shutdown() ends them.
 */
#include "runtime.hpp"

namespace velmora::fw {

Runtime::Runtime(std::size_t threads)
    : context_(std::make_shared<asio::io_context>()), work_(asio::make_work_guard(*context_)) {
  workers_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) {
    workers_.emplace_back([context = context_] { context->run(); });
  }
}

Runtime::~Runtime() {
  shutdown();
}

void Runtime::shutdown() {
  work_.reset();
  context_->stop();
  for (auto& worker : workers_) {
    // A thread cannot join itself, so a worker that runs shutdown() is detached below.
    if (worker.joinable() && worker.get_id() != std::this_thread::get_id()) worker.join();
    if (worker.joinable()) worker.detach();
  }
  workers_.clear();
}

}  // namespace velmora::fw
