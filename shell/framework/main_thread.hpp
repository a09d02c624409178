// Work that touches GTK runs on the main thread. Everything else reaches it through these
// helpers; on the main thread itself post_to_main still queues (it never runs inline), so
// callers keep one order of events.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>

namespace velmora::fw {

// Queues `work` for the main loop; false when no main loop will run it any more.
bool post_to_main(std::function<void()> work);
bool on_main_thread();
// Called once by the desktop on the main thread before its loop runs, and when it ends.
void mark_main_thread();
void close_main_queue();

// Runs `work` on the main thread and resumes the calling coroutine on its own executor with
// the result. When the main loop is gone the result is nullopt. `work` is taken by reference
// and copied before the first suspension (the coroutine rule, docs/ARCHITECTURE.md).
template <class T>
boost::asio::awaitable<std::optional<T>> run_on_main(const std::function<T()>& work) {
  namespace asio = boost::asio;
  using Channel =
      asio::experimental::concurrent_channel<void(boost::system::error_code, std::optional<T>)>;
  auto executor = co_await asio::this_coro::executor;
  auto channel = std::make_shared<Channel>(executor, 1);
  bool queued = post_to_main([work, channel] {
    (void)channel->try_send(boost::system::error_code{}, std::optional<T>(work()));
  });
  if (!queued) co_return std::nullopt;
  auto [error, value] = co_await channel->async_receive(asio::as_tuple(asio::use_awaitable));
  if (error) co_return std::nullopt;
  co_return std::move(value);
}

}  // namespace velmora::fw
