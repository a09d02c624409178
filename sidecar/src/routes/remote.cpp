/*
 * Serves two groups of routes around remote access. The first starts, stops and reports on it and
 * lists or revokes paired devices; apart from the status route, these call owner_only before
 * acting. The second serves the pages, scripts and assets of the remote listener and takes pairing
 * codes; each of these first calls remote_run, which answers 404 unless the Host header belongs to
 * a run. A successful pairing returns the device's id and token as a username and password. The
 * handlers share one RemoteAccess, which must outlive the router.
 */
#include "http/body.hpp"
#include "http/guard.hpp"
#include "remote/page.hpp"
#include "routes/routes.hpp"

namespace sidecar::routes {
namespace {

using http::Context;
using http::HttpError;
using http::Reply;
using http::Status;
using json = nlohmann::json;

// Remote access is managed from the desktop's own interface only, not from a paired device.
void owner_only(const Context& context) {
  if (context.principal != http::kOwner)
    throw HttpError{Status::forbidden, "Remote access is managed on the computer itself"};
}

// The run whose listener this request came to; the pages exist on that listener only.
std::shared_ptr<remote::Run> remote_run(remote::RemoteAccess& access, const Context& context) {
  // The run is found by the Host header alone. The shared pointer returned keeps it alive while
  // the caller builds its reply, even if remote access is stopped meanwhile.
  auto run = access.run_for_host(context.request[http::bhttp::field::host]);
  if (!run)
    throw HttpError{Status::not_found, "Not Found: " + std::string(context.request.target())};
  return run;
}

// Absent, null and an explicit 0 all give 0, so the caller cannot tell them apart. The range check
// comes before the cast because 65536 would otherwise wrap to 0.
std::uint16_t requested_port(const json& body) {
  auto port = body.find("port");
  if (port == body.end() || port->is_null()) return 0;
  if (!port->is_number_integer() || port->get<long long>() < 0 || port->get<long long>() > 65535)
    throw HttpError{Status::bad_request, "port must be a whole number from 0 to 65535"};
  return static_cast<std::uint16_t>(port->get<long long>());
}

// Read and answered apart from the coroutine (the coroutine rule, docs/ARCHITECTURE.md).
std::pair<std::string, std::uint16_t> parse_start(const Context& context) {
  // The principal is checked before the body is read, so a paired device gets 403 whatever it
  // sends.
  owner_only(context);
  json body = context.body();
  // A missing mode becomes JSON null, which equals neither text, as does a number or a list. Past
  // this check mode is surely a string, so the get below cannot fail on its type.
  auto mode = body.value("mode", json());
  if (mode != "local" && mode != "remote")
    throw HttpError{Status::bad_request, "mode must be \"local\" or \"remote\""};
  return {mode.get<std::string>(), requested_port(body)};
}

// Turns the outcome of access.start into a reply. A refusal carries its own HTTP status number and
// reason; without one, the caller gets the same status document as GET /rc/status gives the owner.
Reply started(remote::RemoteAccess& access,
              const std::optional<remote::RemoteAccess::Refusal>& refused) {
  if (refused) throw HttpError{static_cast<Status>(refused->status), refused->reason};
  return Reply::of(access.status());
}

std::string wait_text(std::chrono::seconds wait) {
  return std::to_string(wait.count()) + (wait.count() == 1 ? " second" : " seconds");
}

// An empty optional means there is no such page or asset and becomes a 404 with the same wording
// as remote_run, so the two cases look alike to the client.
Reply page(std::optional<http::RawBody> body, const Context& context) {
  if (!body)
    throw HttpError{Status::not_found, "Not Found: " + std::string(context.request.target())};
  return Reply::file(std::move(*body));
}

}  // namespace

void add_remote_routes(http::Router& router, Services& services) {
  using verb = http::bhttp::verb;
  auto& access = services.remote;

  router.add(verb::post, "/rc/start",
             [&access, &router](Context& context) -> http::asio::awaitable<Reply> {
               // mode and port are named locals, so they stay in the coroutine's frame until
               // access.start has finished. The router is passed on by reference and must still
               // exist whenever this request is served.
               auto [mode, port] = parse_start(context);
               auto refused = co_await access.start(mode, port, router);
               co_return started(access, refused);
             });

  router.add(verb::post, "/rc/stop", sync([&access](Context& context) {
               owner_only(context);
               access.stop();
               return Reply::of(json::object());
             }));

  // A paired device learns only that it is one, so its interface can say where the service
  // is managed; the address and the pairing code stay the computer's.
  router.add(verb::get, "/rc/status", sync([&access](Context& context) {
               // This is the one management route that answers a paired device instead of refusing
               // it. The reply is fixed and never asks RemoteAccess.
               if (!context.principal.empty() && context.principal != http::kOwner)
                 return Reply::of({{"running", true}, {"pairedDevice", true}});
               return Reply::of(access.status());
             }));

  router.add(verb::get, "/rc/sessions", sync([&access](Context& context) {
               owner_only(context);
               return Reply::of(access.devices());
             }));

  router.add(verb::delete_, "/rc/sessions/:id", sync([&access](Context& context) {
               owner_only(context);
               if (!access.revoke(context.param("id")))
                 throw HttpError{Status::not_found, "No such device: " + context.param("id")};
               return Reply::of(json::object());
             }));

  // The remote listener's own pages.
  router.add(verb::get, "/", sync([&access](Context& context) {
               auto run = remote_run(access, context);
               return page(remote::index_page(access.pages(), *run), context);
             }));
  router.add(verb::get, "/index.html", sync([&access](Context& context) {
               auto run = remote_run(access, context);
               return page(remote::index_page(access.pages(), *run), context);
             }));
  router.add(verb::get, "/assets/:file", sync([&access](Context& context) {
               // Called only for its 404: the run itself is not needed to pick an asset, but
               // without this line the assets would be served on other listeners too. The script
               // and pairing page routes below do the same.
               remote_run(access, context);
               return page(remote::asset(access.pages(), context.param("file")), context);
             }));
  router.add(verb::get, "/rc/connection.js", sync([&access](Context& context) {
               remote_run(access, context);
               return Reply::file(remote::connection_script());
             }));
  router.add(verb::get, "/rc/pair.js", sync([&access](Context& context) {
               remote_run(access, context);
               return Reply::file(remote::pairing_script());
             }));
  router.add(verb::get, "/rc/pair", sync([&access](Context& context) {
               remote_run(access, context);
               return Reply::file(remote::pairing_page());
             }));
  router.add(verb::post, "/rc/pair", sync([&access](Context& context) {
               auto run = remote_run(access, context);
               json body = context.body();
               std::string code = http::text(body, "code");
               // The agent text comes from the client and is cut to its first 200 bytes. A shorter
               // or missing header is fine, as substr from position 0 accepts any length.
               std::string agent(context.request[http::bhttp::field::user_agent].substr(0, 200));
               auto attempt = run->pairing.pair(code, agent, remote::client_of(context.client));
               // Paired returns, Wrong answers 403 and TooSoon answers 429 with the wait, such as
               // "1 second" or "30 seconds". Invalid leaves the switch for the 410 below it, so a
               // new outcome without a case of its own would also be reported as an expired code.
               switch (attempt.outcome) {
                 case remote::Pairing::Outcome::Paired:
                   return Reply::of(
                       {{"username", attempt.device->id}, {"password", attempt.device->token}});
                 case remote::Pairing::Outcome::Wrong:
                   throw HttpError{Status::forbidden, "Wrong pairing code"};
                 case remote::Pairing::Outcome::TooSoon:
                   throw HttpError{
                       Status::too_many_requests,
                       "Too many wrong pairing codes; try again in " + wait_text(attempt.wait)};
                 case remote::Pairing::Outcome::Invalid:
                   break;
               }
               throw HttpError{Status::gone,
                               "This pairing code is no longer valid; open the Remote tab on "
                               "your computer for a new one"};
             }));
}

}  // namespace sidecar::routes
