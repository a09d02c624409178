/*
 * Answers /global/health with the version and the state of services.ready, giving a 503 while it
 * is false; the flag is captured by reference, so each request reads its current value.
 */
#include "app/cli.hpp"
#include "routes/routes.hpp"

namespace sidecar::routes {

void add_global_routes(http::Router& router, Services& services) {
  using bhttp = http::bhttp::verb;
  router.add(
      bhttp::get, "/global/health", sync([&ready = services.ready](http::Context&) {
        if (!ready) {
          return http::Reply::of(
              {{"healthy", false}, {"version", kVersion}, {"error", "The sidecar is starting"}},
              http::Status::service_unavailable);
        }
        return http::Reply::of({{"healthy", true}, {"version", kVersion}});
      }));
}

}  // namespace sidecar::routes
