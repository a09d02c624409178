/*
 * Starts, stops, reports on and tests the Telegram bridge over HTTP. Each handler is a coroutine
 * that waits for the bridge and then answers. Start and test read the stored config and the
 * request body first and pass both on, so a body that cannot be read fails before the bridge is
 * called.
 */
#include "routes/routes.hpp"
#include "telegram/bridge.hpp"

namespace sidecar::routes {

using json = nlohmann::json;

// Arguments are locals, never temporaries of a co_await expression (the coroutine rule,
// docs/ARCHITECTURE.md).

void add_telegram_routes(http::Router& router, Services& services) {
  using verb = http::bhttp::verb;
  using http::Context;
  using http::Reply;

  // Answers once the bridge polls.
  router.add(verb::post, "/telegram/start",
             [&services](Context& context) -> http::asio::awaitable<Reply> {
               json config = services.repository.config();
               json body = context.body();
               json status = co_await services.telegram.start(std::move(config), std::move(body));
               co_return Reply::of(std::move(status));
             });

  router.add(verb::post, "/telegram/stop", [&services](Context&) -> http::asio::awaitable<Reply> {
    json status = co_await services.telegram.stop();
    co_return Reply::of(std::move(status));
  });

  router.add(verb::get, "/telegram/status", [&services](Context&) -> http::asio::awaitable<Reply> {
    json status = co_await services.telegram.status();
    co_return Reply::of(std::move(status));
  });

  router.add(verb::post, "/telegram/test",
             [&services](Context& context) -> http::asio::awaitable<Reply> {
               json config = services.repository.config();
               json body = context.body();
               // The call returns nothing to check. A failure has to arrive as an exception, which
               // skips the reply below, so "sent" is reported only after the test has finished.
               co_await services.telegram.test(std::move(config), std::move(body));
               co_return Reply::of(json{{"sent", true}});
             });
}

}  // namespace sidecar::routes
