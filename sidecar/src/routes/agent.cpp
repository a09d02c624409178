#include "chat/agents.hpp"
#include "routes/routes.hpp"

namespace sidecar::routes {

void add_agent_routes(http::Router& router, Services&) {
  using verb = http::bhttp::verb;
  router.add(verb::get, "/agent",
             sync([](http::Context&) { return http::Reply::of(chat::agents_json()); }));
}

}  // namespace sidecar::routes
