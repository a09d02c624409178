/*
 * Checks an event that stays set: setting it wakes the coroutines already waiting, and a wait
 * begun later completes as well. The waits run on the application's executor while the test thread
 * sets the event and blocks on futures with a time limit.
 */
#include "server/async_event.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>

#include "server/harness.hpp"

namespace velmora::server {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using testing::run_task;

class AsyncEventTest : public ::testing::Test {
 protected:
  fw::AppHandle app = fw::App::create({"Velmora", "com.velmora.center", "4.0.4"}, 2);
};

// Which of the two finished first: 0 the event, 1 the timer.
asio::awaitable<std::size_t> race(std::shared_ptr<AsyncEvent> event,
                                  std::chrono::milliseconds limit) {
  // run_task starts this coroutine on a strand, and the timer takes the same executor, so the two
  // sides of the race never run at the same time.
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto first = co_await (event->wait() || timer.async_wait(asio::use_awaitable));
  co_return first.index();
}

TEST_F(AsyncEventTest, WakesEveryWaiterAndLaterOnes) {
  auto event = AsyncEvent::make();
  auto one = asio::co_spawn(app->runtime().executor(), event->wait(), asio::use_future);
  auto two = asio::co_spawn(app->runtime().executor(), event->wait(), asio::use_future);
  // Still pending after 20 ms: without this check an event that was set from the beginning would
  // pass.
  EXPECT_EQ(one.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  event->set();
  EXPECT_EQ(one.wait_for(testing::kPatience), std::future_status::ready);
  EXPECT_EQ(two.wait_for(testing::kPatience), std::future_status::ready);
  run_task(*app, event->wait());
}

TEST_F(AsyncEventTest, RacesAgainstATimer) {
  auto event = AsyncEvent::make();
  EXPECT_EQ(run_task(*app, race(event, std::chrono::milliseconds(20))), 1u);
  event->set();
  // The 30 s timer outlasts run_task's 20 s limit, so a missed event throws there instead of
  // returning 1.
  EXPECT_EQ(run_task(*app, race(event, std::chrono::seconds(30))), 0u);
}

}  // namespace
}  // namespace velmora::server
