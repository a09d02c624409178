// Tasks that race operations (`||`, parallel groups) run on a strand of their own. The run
// time has several workers, and a race delivers its cancellation from whichever worker
// finished first; without a strand that would touch the losing task while it runs elsewhere.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <utility>

namespace velmora::fw {

// Nobody awaits the task.
inline void spawn_on_strand(const boost::asio::any_io_executor& executor,
                            boost::asio::awaitable<void> task) {
  boost::asio::co_spawn(boost::asio::make_strand(executor), std::move(task), boost::asio::detached);
}

// Runs `task` on a new strand and waits for it; for a task that may itself have been started
// without one.
template <class T>
boost::asio::awaitable<T> run_on_strand(boost::asio::awaitable<T> task) {
  auto executor = co_await boost::asio::this_coro::executor;
  co_return co_await boost::asio::co_spawn(boost::asio::make_strand(executor), std::move(task),
                                           boost::asio::use_awaitable);
}

}  // namespace velmora::fw
