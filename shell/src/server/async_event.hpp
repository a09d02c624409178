// A set-once event that any number of coroutines can wait for, from any thread. Waits can be
// cancelled (for races against timers). It holds no I/O object, so it may outlive the run
// time that its waiters ran on, as long as none is waiting then.
#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/append.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <utility>

namespace velmora::server {

class AsyncEvent : public std::enable_shared_from_this<AsyncEvent> {
 public:
  // Always shared: a cancelled wait finds the event through a weak reference.
  static std::shared_ptr<AsyncEvent> make() { return std::make_shared<AsyncEvent>(); }

  // Wakes every waiter; later waits complete at once.
  void set() {
    std::list<Waiter> woken;
    {
      std::lock_guard lock(mutex_);
      if (set_) return;
      set_ = true;
      woken.swap(waiters_);
    }
    for (auto& waiter : woken) complete(std::move(waiter), {});
  }

  bool is_set() const {
    std::lock_guard lock(mutex_);
    return set_;
  }

  // Completes with no error once set; with operation_aborted when cancelled.
  template <class Token>
  auto async_wait(Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
        [this](auto handler) { start_wait(std::move(handler)); }, token);
  }

  // Throws on cancellation, so that it can take part in races.
  boost::asio::awaitable<void> wait() { co_await async_wait(boost::asio::use_awaitable); }

 private:
  using Handler = boost::asio::any_completion_handler<void(boost::system::error_code)>;
  struct Waiter {
    std::uint64_t id;
    Handler handler;
    boost::asio::any_io_executor executor;
  };

  // Always queued on the waiter's executor, never run inside set() or a cancellation.
  static void complete(Waiter waiter, boost::system::error_code error) {
    boost::asio::post(waiter.executor, boost::asio::append(std::move(waiter.handler), error));
  }

  template <class H>
  void start_wait(H raw_handler) {
    boost::asio::any_io_executor executor = boost::asio::get_associated_executor(raw_handler);
    // The erased handler puts its own state into the caller's slot, so the cancellation
    // handler goes into the slot that it offers in turn.
    Handler handler(std::move(raw_handler));
    auto slot = boost::asio::get_associated_cancellation_slot(handler);
    std::unique_lock lock(mutex_);
    if (set_) {
      lock.unlock();
      complete({0, std::move(handler), executor}, {});
      return;
    }
    std::uint64_t id = next_id_++;
    if (slot.is_connected()) {
      slot.assign([weak = weak_from_this(), id](boost::asio::cancellation_type) {
        if (auto self = weak.lock()) self->cancel(id);
      });
    }
    waiters_.push_back({id, std::move(handler), executor});
  }

  void cancel(std::uint64_t id) {
    std::unique_lock lock(mutex_);
    for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
      if (it->id != id) continue;
      Waiter waiter = std::move(*it);
      waiters_.erase(it);
      lock.unlock();
      complete(std::move(waiter), boost::asio::error::operation_aborted);
      return;
    }
  }

  mutable std::mutex mutex_;
  bool set_ = false;
  std::uint64_t next_id_ = 1;
  std::list<Waiter> waiters_;
};

}  // namespace velmora::server
