/*
 * Registers GET /agent, which answers the JSON from agent::modes_json and uses neither the request
 * nor the services.
 */
#include "agent/prompts.hpp"
#include "routes/routes.hpp"

namespace sidecar::routes {

void add_agent_routes(http::Router& router, Services&) {
  using verb = http::bhttp::verb;
  router.add(verb::get, "/agent",
             sync([](http::Context&) { return http::Reply::of(agent::modes_json()); }));
}

}  // namespace sidecar::routes
