#include "mcp/manager.hpp"
#include "routes/routes.hpp"

namespace sidecar::routes {

void add_mcp_routes(http::Router& router, Services& services) {
  using verb = http::bhttp::verb;
  using http::Context;
  using http::Reply;

  router.add(verb::get, "/mcp", [&services](Context&) -> http::asio::awaitable<Reply> {
    co_return Reply::of(co_await services.mcp.list(services.repository.config()));
  });

  // Answers once the server is connected, with its tools.
  router.add(verb::post, "/mcp/:name/connect",
             [&services](Context& context) -> http::asio::awaitable<Reply> {
               co_return Reply::of(co_await services.mcp.connect(services.repository.config(),
                                                                 context.param("name")));
             });

  // Answers once the connection is closed and a server program has ended.
  router.add(verb::post, "/mcp/:name/disconnect",
             [&services](Context& context) -> http::asio::awaitable<Reply> {
               co_return Reply::of(co_await services.mcp.disconnect(services.repository.config(),
                                                                    context.param("name")));
             });
}

}  // namespace sidecar::routes
