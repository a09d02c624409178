#include "agent/tools/blocking.hpp"

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>
#include <stdexcept>

namespace sidecar::agent::tools {
namespace {

std::atomic<bool> ending{false};

std::optional<boost::asio::thread_pool>& workers() {
  static std::optional<boost::asio::thread_pool> pool(std::in_place, 2);
  return pool;
}

}  // namespace

bool blocking_work_ending() {
  return ending.load();
}

void end_blocking_work() {
  ending = true;
  auto& pool = workers();
  if (!pool) return;
  pool->stop();
  pool->join();
  // Work that was queued but never ran holds its callers' coroutines, which go back to their
  // event loop to be released: it still exists now, not at the program's exit.
  pool.reset();
}

boost::asio::awaitable<ToolResult> BlockingTool::run(const json& input,
                                                     const ToolContext& context) const {
  if (!workers()) throw std::runtime_error("the sidecar is stopping");
  // The caller's coroutine resumes on its own executor once the work is done; an exception
  // (BadInput) travels back with it.
  co_return co_await boost::asio::co_spawn(
      *workers(), [&]() -> boost::asio::awaitable<ToolResult> { co_return work(input, context); },
      boost::asio::use_awaitable);
}

}  // namespace sidecar::agent::tools
