// A set-once event that any number of coroutines can wait for, from any thread. It rides on a
// channel that is never sent to: closing a channel wakes every waiter, now and later.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/experimental/channel_error.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>
#include <memory>

namespace velmora::server {

class AsyncEvent {
 public:
  explicit AsyncEvent(boost::asio::any_io_executor executor) : channel_(std::move(executor)) {}

  static std::shared_ptr<AsyncEvent> make(boost::asio::any_io_executor executor) {
    return std::make_shared<AsyncEvent>(std::move(executor));
  }

  void set() { channel_.close(); }
  bool is_set() const { return !channel_.is_open(); }

  // Completes once set() has been called; cancellable (for races against a timer).
  boost::asio::awaitable<void> wait() {
    if (is_set()) co_return;
    auto [error] =
        co_await channel_.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
    // Closing is the only way the receive ends well; anything else is a cancellation.
    if (error != boost::asio::experimental::error::channel_closed) {
      throw boost::system::system_error(error);
    }
  }

 private:
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> channel_;
};

}  // namespace velmora::server
