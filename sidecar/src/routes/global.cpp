#include "app/cli.hpp"
#include "routes/routes.hpp"

namespace sidecar::routes {

void add_global_routes(http::Router& router, Services&) {
  using bhttp = http::bhttp::verb;
  router.add(bhttp::get, "/global/health", sync([](http::Context&) {
               return http::Reply::of({{"healthy", true}, {"version", kVersion}});
             }));
}

}  // namespace sidecar::routes
