#include "framework/runtime.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "framework/app.hpp"

namespace velmora::fw {
namespace {

// Tells when the execution context it was made in is destroyed.
class Farewell final : public asio::execution_context::service {
 public:
  // NOLINTNEXTLINE(cert-err58-cpp): Asio's service key; its constructor throws nothing.
  static inline asio::execution_context::id id;
  Farewell(asio::execution_context& context, std::promise<void>* gone)
      : service(context), gone_(gone) {}
  ~Farewell() override { gone_->set_value(); }

 private:
  void shutdown() override {}
  std::promise<void>* gone_;
};

// The task that holds an app's last handle ends it on one of the app's own workers; the run
// time's context must outlive the handler that worker is in. (Sanitized, the test finds the
// context freed beneath the worker.)
TEST(Runtime, AnAppReleasedInItsOwnTaskEndsItsContextAfterTheWorkerLeavesIt) {
  std::promise<void> gone;
  auto context_gone = gone.get_future();
  auto app = App::create({"Velmora", "com.velmora.test", "0.0.0"}, 2);
  asio::make_service<Farewell>(app->runtime().context(), &gone);
  Runtime& runtime = app->runtime();
  runtime.spawn([](AppHandle last) -> asio::awaitable<void> {
    last.reset();
    co_return;
  }(std::move(app)));
  ASSERT_EQ(context_gone.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

}  // namespace
}  // namespace velmora::fw
