/*
 * Lists the sign-in methods of the providers and runs a sign-in in two steps. Authorize starts it
 * with the provider id, the method's position and optional inputs, and callback completes it with
 * the same kind of position and an optional code. Both steps hand the work to services.signins.
 */
#include "http/body.hpp"
#include "oauth/config.hpp"
#include "oauth/signin.hpp"
#include "routes/routes.hpp"

namespace sidecar::routes {
namespace {

using http::Context;
using http::HttpError;
using http::Reply;
using http::Status;
using json = nlohmann::json;

// Checks only that the value is an integer: a missing method, "1" and 1.0 are refused, but a
// negative or too large position passes on to the sign-in service.
std::int64_t method_position(const json& body) {
  auto method = body.find("method");
  if (method == body.end() || !method->is_number_integer())
    throw HttpError{Status::bad_request, "method must be the position of a sign-in method"};
  return method->get<std::int64_t>();
}

}  // namespace

void add_oauth_routes(http::Router& router, Services& services) {
  using verb = http::bhttp::verb;

  router.add(verb::get, "/provider/auth", sync([&services](Context&) {
               // Authorize applies with_file_methods to the configuration as well, so a position
               // counted in this list refers to the same set of methods there.
               return Reply::of(
                   oauth::auth_methods(oauth::with_file_methods(services.repository.config())));
             }));

  router.add(verb::post, "/provider/:id/oauth/authorize",
             [&services](Context& context) -> http::asio::awaitable<Reply> {
               json body = context.body();
               std::int64_t method = method_position(body);
               // Missing inputs are passed on as null.
               json inputs = body.contains("inputs") ? body["inputs"] : json();
               // Locals, never temporaries of the co_await (the coroutine rule,
               // docs/ARCHITECTURE.md).
               json config = oauth::with_file_methods(services.repository.config());
               std::string id = context.param("id");
               json answer = co_await services.signins.authorize(std::move(config), std::move(id),
                                                                 method, std::move(inputs));
               co_return Reply::of(std::move(answer));
             });

  // Answers only once the tokens are stored.
  router.add(verb::post, "/provider/:id/oauth/callback",
             [&services](Context& context) -> http::asio::awaitable<Reply> {
               json body = context.body();
               std::int64_t method = method_position(body);
               // Stays an optional, leaving it to complete to deal with a missing code.
               auto code = http::optional_text(body, "code");
               std::string id = context.param("id");
               // An exception from complete skips the reply, so connected is answered only when it
               // returned normally.
               co_await services.signins.complete(std::move(id), method, std::move(code));
               co_return Reply::of(json{{"connected", true}});
             });
}

}  // namespace sidecar::routes
