#include "routes/routes.hpp"
#include "telegram/bridge.hpp"

namespace sidecar::routes {

void add_telegram_routes(http::Router& router, Services& services) {
  using verb = http::bhttp::verb;
  using http::Context;
  using http::Reply;

  // Answers once the bridge polls.
  router.add(verb::post, "/telegram/start",
             [&services](Context& context) -> http::asio::awaitable<Reply> {
               co_return Reply::of(
                   co_await services.telegram.start(services.repository.config(), context.body()));
             });

  router.add(verb::post, "/telegram/stop", [&services](Context&) -> http::asio::awaitable<Reply> {
    co_return Reply::of(co_await services.telegram.stop());
  });

  router.add(verb::get, "/telegram/status", [&services](Context&) -> http::asio::awaitable<Reply> {
    co_return Reply::of(co_await services.telegram.status());
  });

  router.add(verb::post, "/telegram/test",
             [&services](Context& context) -> http::asio::awaitable<Reply> {
               co_await services.telegram.test(services.repository.config(), context.body());
               co_return Reply::of(nlohmann::json{{"sent", true}});
             });
}

}  // namespace sidecar::routes
