#include "mcp/manager.hpp"
#include "routes/routes.hpp"

namespace sidecar::routes {

using json = nlohmann::json;

void add_mcp_routes(http::Router& router, Services& services) {
  using verb = http::bhttp::verb;
  using http::Context;
  using http::Reply;

  // Arguments are locals, never temporaries of a co_await expression (the coroutine rule,
  // docs/ARCHITECTURE.md).
  router.add(verb::get, "/mcp", [&services](Context&) -> http::asio::awaitable<Reply> {
    json config = services.repository.config();
    json listed = co_await services.mcp.list(std::move(config));
    co_return Reply::of(std::move(listed));
  });

  // Answers once the server is connected, with its tools.
  router.add(verb::post, "/mcp/:name/connect",
             [&services](Context& context) -> http::asio::awaitable<Reply> {
               json config = services.repository.config();
               std::string name = context.param("name");
               json status = co_await services.mcp.connect(std::move(config), std::move(name));
               co_return Reply::of(std::move(status));
             });

  // Answers once the connection is closed and a server program has ended.
  router.add(verb::post, "/mcp/:name/disconnect",
             [&services](Context& context) -> http::asio::awaitable<Reply> {
               json config = services.repository.config();
               std::string name = context.param("name");
               json status = co_await services.mcp.disconnect(std::move(config), std::move(name));
               co_return Reply::of(std::move(status));
             });
}

}  // namespace sidecar::routes
