#include "agent/tools/blocking.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace sidecar::agent::tools {
namespace {

boost::asio::thread_pool& workers() {
  static boost::asio::thread_pool pool(2);
  return pool;
}

}  // namespace

boost::asio::awaitable<ToolResult> BlockingTool::run(const json& input,
                                                     const ToolContext& context) const {
  // The caller's coroutine resumes on its own executor once the work is done; an exception
  // (BadInput) travels back with it.
  co_return co_await boost::asio::co_spawn(
      workers(), [&]() -> boost::asio::awaitable<ToolResult> { co_return work(input, context); },
      boost::asio::use_awaitable);
}

}  // namespace sidecar::agent::tools
