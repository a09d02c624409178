/*
 * Runs OAuth sign-ins with PKCE and keeps their tokens fresh. authorize() creates a Flow, stores
 * it under provider and method and returns the URL for the browser; in "auto" mode listen() waits
 * on the loopback address for the redirect. complete() takes the Flow out, gets the code from the
 * listener or from the user's paste, and exchange() trades it for tokens and saves them. Beside
 * this, refresh_loop() renews tokens shortly before they run out. flows_ and the refresh state
 * have no lock, so public calls move to strand_ before they touch them.
 */
#include "oauth/signin.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <chrono>

#include "app/as_tuple.hpp"
#include "app/log.hpp"
#include "http/body.hpp"
#include "http/router.hpp"
#include "http/types.hpp"
#include "oauth/pkce.hpp"
#include "providers/catalog.hpp"
#include "providers/fetch.hpp"

namespace sidecar::oauth {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using asio::ip::tcp;
using http::HttpError;
using http::Status;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr auto kLifetime = 10min;         // a pending sign-in's
constexpr auto kRedirectWait = 60s;       // for a redirect that has not come back yet
constexpr auto kRedirectReadLimit = 10s;  // for one request on the redirect listener
constexpr long kTokenTimeoutMs = 30'000;
constexpr std::size_t kTokenBodyLimit = 1 << 20;
constexpr auto kRefreshCheck = 5s;
// A sign-in is renewed once its access token has less than this left.
constexpr std::int64_t kRefreshLeadMs = 60'000;
// The body's object of answers to a method's prompts.
constexpr std::string_view kInputs = "inputs";

// In refresh() this type also carries a meaning: its callers take an HttpError as a final refusal
// of the refresh token, and other exceptions as a passing failure.
HttpError refused(std::string message) {
  return HttpError{Status::bad_request, std::move(message)};
}

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Provider p with method 2 gives "p#2", so each method of a provider can have one sign-in pending.
std::string flow_key(const std::string& provider_id, std::int64_t method) {
  return provider_id + "#" + std::to_string(method);
}

// The provider's words from an OAuth error answer ({error, error_description}).
std::string oauth_error_text(long status, const std::string& body) {
  // Falls back step by step: both fields give "invalid_grant: expired", one field gives that field
  // alone, and a body that is no JSON object, such as a proxy's HTML page, gives "status 502".
  json answer = json::parse(body, nullptr, false);
  if (answer.is_object()) {
    std::string description = answer.value("error_description", "");
    std::string code = answer.value("error", "");
    if (!description.empty() && !code.empty()) return code + ": " + description;
    if (!description.empty()) return description;
    if (!code.empty()) return code;
  }
  return "status " + std::to_string(status);
}

const char* kReceivedPage =
    "<!doctype html><meta charset=utf-8><title>Velmora</title>"
    "<p>Anmeldung empfangen. Du kannst dieses Fenster schließen und in Velmora fortfahren.</p>";
const char* kFailedPage =
    "<!doctype html><meta charset=utf-8><title>Velmora</title>"
    "<p>Die Anmeldung ist fehlgeschlagen. Starte sie in Velmora erneut.</p>";

}  // namespace

// One pending sign-in, held by flows_ and by its listener, so it lives on while either still needs
// it. It has its own copy of the Method, so a configuration change does not affect a sign-in under
// way. The channel holds one signal, so a redirect that arrives before complete() is called is not
// lost.
struct SignIns::Flow {
  Flow(const asio::any_io_executor& executor) : acceptor(executor), arrived(executor, 1) {}

  std::string provider_id;
  std::int64_t position = 0;
  Method method;
  std::string state;
  std::string verifier;
  std::string redirect_uri;
  std::chrono::steady_clock::time_point expires;
  tcp::acceptor acceptor;  // "auto" only
  // The redirect's outcome: its code, or why it is refused.
  std::optional<std::string> code;
  std::optional<std::string> failure;
  asio::experimental::channel<void(boost::system::error_code)> arrived;

  // Closing makes a waiting async_accept fail, which ends listen(). It may be called repeatedly,
  // and for a "code" flow whose acceptor was never opened.
  void close() {
    boost::system::error_code ignored;
    acceptor.close(ignored);
  }
};

SignIns::SignIns(providers::HttpStreamer& streamer, TokenStore& tokens,
                 const asio::any_io_executor& executor)
    : streamer_(streamer), tokens_(tokens), strand_(asio::make_strand(executor)) {}

SignIns::~SignIns() = default;

void SignIns::stop() {
  // The work is queued and runs later with `this`, so the object must outlive the strand's pending
  // handlers. Closing the acceptors lets the listeners finish; clearing flows_ alone would not,
  // because each listener holds its Flow.
  asio::post(strand_, [this] {
    stopping_ = true;
    if (refresh_timer_) refresh_timer_->cancel();
    for (auto& [key, flow] : flows_) flow->close();
    flows_.clear();
  });
}

void SignIns::start_refreshing(std::function<json()> config) {
  asio::post(strand_, [this, config = std::move(config)]() mutable {
    // The configuration source and the timer must exist before the loop starts, since it uses both
    // unchecked. The source is called anew for each renewal, so changed settings count without a
    // restart.
    config_ = std::move(config);
    refresh_timer_ = std::make_unique<asio::steady_timer>(strand_);
    asio::co_spawn(strand_, refresh_loop(), asio::detached);
  });
}

asio::awaitable<void> SignIns::refresh_loop() {
  while (!stopping_) {
    for (const auto& def : providers::provider_defs()) {
      auto expires = providers::oauth_expires_at(def.id);
      // With 61,000 ms left the provider is passed over, with 60,000 or less it is renewed.
      // Without a known expiry there is nothing to plan by.
      if (!expires || *expires - now_ms() > kRefreshLeadMs) continue;
      auto stored = tokens_.load(def.id);
      if (!stored || !stored->refresh_token) continue;
      auto refused_token = refused_refresh_.find(def.id);
      // A refused refresh token is not sent again every few seconds. The comparison is with the
      // token itself, so a new sign-in, which stores another one, is renewed again without
      // clearing anything.
      if (refused_token != refused_refresh_.end() &&
          refused_token->second == *stored->refresh_token)
        continue;
      try {
        // refresh() takes its arguments by reference. The temporary from config_() lives until
        // this whole expression ends, so the call has to be awaited right here.
        co_await refresh(config_(), def.id, *stored);
        log::info("oauth", "sign-in renewed", {{"provider", def.id}});
      } catch (const HttpError& error) {
        // Refused: this refresh token will not do; a new sign-in is needed.
        refused_refresh_[def.id] = *stored->refresh_token;
        log::warn("oauth", "a sign-in cannot be renewed",
                  {{"provider", def.id}, {"reason", error.message}});
      } catch (const std::exception& error) {
        log::warn("oauth", "a sign-in was not renewed; trying again",
                  {{"provider", def.id}, {"reason", error.what()}});
      }
    }
    // The result of the wait is ignored on purpose: a cancelled timer counts as a look that is
    // due, which is how exchange() wakes the loop and stop() ends it.
    refresh_timer_->expires_after(kRefreshCheck);
    co_await refresh_timer_->async_wait(kTuple);
  }
}

asio::awaitable<bool> SignIns::renew(std::string provider_id) {
  co_return co_await asio::co_spawn(strand_, do_renew(std::move(provider_id)), asio::use_awaitable);
}

// Renews at once, whatever the expiry says, and returns true only after new tokens are saved. It
// gives false before start_refreshing() has supplied a configuration and when no refresh token is
// stored. Failures are logged, not thrown.
asio::awaitable<bool> SignIns::do_renew(std::string provider_id) {
  auto stored = tokens_.load(provider_id);
  if (!config_ || !stored || !stored->refresh_token) co_return false;
  try {
    co_await refresh(config_(), provider_id, *stored);
  } catch (const HttpError& error) {
    refused_refresh_[provider_id] = *stored->refresh_token;
    log::warn("oauth", "a sign-in cannot be renewed",
              {{"provider", provider_id}, {"reason", error.message}});
    co_return false;
  } catch (const std::exception& error) {
    log::warn("oauth", "a sign-in was not renewed",
              {{"provider", provider_id}, {"reason", error.what()}});
    co_return false;
  }
  log::info("oauth", "sign-in renewed after the provider refused its token",
            {{"provider", provider_id}});
  co_return true;
}

asio::awaitable<void> SignIns::refresh(const json& config, const std::string& provider_id,
                                       const Tokens& tokens) {
  auto methods = oauth::methods(config, provider_id);
  const Method* method = nullptr;
  for (const auto& candidate : methods) {
    // The first method is a provisional choice that a method with the stored label replaces. With
    // labels A, B, C and tokens from B the loop ends at B; if B was renamed, A stays chosen.
    if (!method || candidate.label == tokens.method) method = &candidate;
    if (candidate.label == tokens.method) break;
  }
  if (!method) throw refused("no OAuth method of " + provider_id + " is configured any more");
  std::map<std::string, std::string> form = {{"grant_type", "refresh_token"},
                                             {"refresh_token", *tokens.refresh_token},
                                             {"client_id", method->client_id}};
  if (method->client_secret) form["client_secret"] = *method->client_secret;
  providers::HttpCall call;
  call.url = method->token_url;
  call.headers = {"Content-Type: application/x-www-form-urlencoded", "Accept: application/json"};
  call.body = providers::form_encode(form);
  call.timeout_ms = kTokenTimeoutMs;
  auto answer = co_await providers::fetch(streamer_, std::move(call), kTokenBodyLimit);
  if (!answer.error.empty() || answer.cancelled || answer.status == 0)
    throw std::runtime_error("cannot reach the token endpoint: " + answer.error);
  // A 5xx answer says nothing about the token, so it is a passing failure and the loop tries
  // again. Any other status outside 200 to 299 is taken as a refusal: 503 is retried, 400 puts
  // this refresh token aside.
  if (answer.status >= 500)
    throw std::runtime_error("the token endpoint failed: " +
                             oauth_error_text(answer.status, answer.body));
  if (answer.status < 200 || answer.status >= 300)
    throw refused("the provider refused the renewal: " +
                  oauth_error_text(answer.status, answer.body));
  auto parsed = parse_token_response(answer.body, now_ms());
  if (auto* why = std::get_if<std::string>(&parsed)) throw std::runtime_error(*why);
  auto renewed = std::get<Tokens>(std::move(parsed));
  // A provider that issues no new refresh token lets the old one be used again.
  if (!renewed.refresh_token) renewed.refresh_token = tokens.refresh_token;
  // The label is what the next renewal finds its method by.
  renewed.method = method->label;
  tokens_.save(provider_id, renewed);
}

// Closes the acceptor before the entry goes, because the listener's own reference would otherwise
// keep the port open.
void SignIns::drop(const std::string& key) {
  auto found = flows_.find(key);
  if (found == flows_.end()) return;
  found->second->close();
  flows_.erase(found);
}

asio::awaitable<json> SignIns::authorize(json config, std::string provider_id, std::int64_t method,
                                         json inputs) {
  // The caller may run on another executor. The inner coroutine runs on strand_, and its result or
  // exception comes back here through use_awaitable.
  co_return co_await asio::co_spawn(
      strand_, do_authorize(std::move(config), std::move(provider_id), method, std::move(inputs)),
      asio::use_awaitable);
}

asio::awaitable<void> SignIns::complete(std::string provider_id, std::int64_t method,
                                        std::optional<std::string> code) {
  co_await asio::co_spawn(strand_, do_complete(std::move(provider_id), method, std::move(code)),
                          asio::use_awaitable);
}

asio::awaitable<json> SignIns::do_authorize(json config, std::string provider_id,
                                            std::int64_t position, json inputs) {
  if (!providers::find_provider(provider_id))
    throw HttpError{Status::not_found, "unknown provider \"" + provider_id + "\""};
  auto methods = oauth::methods(config, provider_id);
  // Position 0 is the API-key method; the configured OAuth methods follow it.
  if (position < 1 || position > static_cast<std::int64_t>(methods.size())) {
    // With two configured methods the positions 1 and 2 are accepted and lead to indexes 0 and 1.
    // methods() leaves out malformed entries, so positions count the usable ones, as the list of
    // auth_methods() does.
    throw refused("method " + std::to_string(position) + " of " + provider_id +
                  " is no OAuth sign-in; GET /provider/auth lists the methods");
  }
  if (!inputs.is_null() && !inputs.is_object()) throw refused("inputs must be an object of texts");

  auto flow = std::make_shared<Flow>(strand_);
  flow->provider_id = provider_id;
  flow->position = position;
  flow->method = methods[static_cast<std::size_t>(position - 1)];
  // 32 random bytes become 43 characters. The verifier's 48 become 64, within the 43 to 128 that
  // PKCE allows.
  flow->state = random_token(32);
  flow->verifier = random_token(48);
  flow->expires = std::chrono::steady_clock::now() + kLifetime;

  // The order decides who wins: the configured params come first, answers to prompts replace them,
  // and the sign-in's own parameters are written last, so neither can displace them.
  std::map<std::string, std::string> query = flow->method.params;
  if (inputs.is_object()) {
    // Only the keys of configured prompts are read; other members of inputs never reach the URL.
    for (const auto& prompt : flow->method.prompts) {
      std::string key = prompt.value("key", "");
      if (auto value = http::optional_text(inputs, key.c_str(), kInputs)) query[key] = *value;
    }
  }

  std::string key = flow_key(provider_id, position);
  // This has to come before the bind below: with a fixed redirectPort the old listener still holds
  // the port. If the bind then fails, the earlier sign-in is gone all the same.
  drop(key);  // a new sign-in replaces the one pending for the same method
  if (flow->method.code) {
    flow->redirect_uri = flow->method.redirect_uri;
  } else {
    boost::system::error_code ec;
    // Bound to the loopback address, so only this machine can connect.
    tcp::endpoint endpoint(asio::ip::address_v4::loopback(), flow->method.redirect_port);
    flow->acceptor.open(endpoint.protocol(), ec);
    if (!ec) flow->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) flow->acceptor.bind(endpoint, ec);
    if (!ec) flow->acceptor.listen(4, ec);
    if (ec) {
      throw HttpError{Status::conflict, "cannot receive the sign-in on 127.0.0.1:" +
                                            std::to_string(flow->method.redirect_port) + ": " +
                                            ec.message()};
    }
    // Port 0 lets the system choose, so the real number is known only after the bind. The finished
    // address is kept in the flow, because exchange() must send the same text that the
    // authorization request carried.
    flow->redirect_uri =
        "http://127.0.0.1:" + std::to_string(flow->acceptor.local_endpoint().port()) +
        flow->method.redirect_path;
    asio::co_spawn(strand_, listen(flow), asio::detached);
  }

  query["response_type"] = "code";
  query["client_id"] = flow->method.client_id;
  query["redirect_uri"] = flow->redirect_uri;
  if (!flow->method.scope.empty()) query["scope"] = flow->method.scope;
  query["state"] = flow->state;
  query["code_challenge"] = s256_challenge(flow->verifier);
  query["code_challenge_method"] = "S256";
  std::string url = flow->method.authorize_url;
  url += (url.find('?') == std::string::npos ? '?' : '&') + providers::form_encode(query);

  flows_[key] = flow;
  co_return json{{"url", url},
                 {"method", flow->method.code ? "code" : "auto"},
                 {"instructions", flow->method.instructions}};
}

// Serves the redirect listener until the first request on the redirect path, which decides the
// sign-in; other paths (a browser's icon request) get 404. Closed when the sign-in is replaced,
// completed or expired.
asio::awaitable<void> SignIns::listen(std::shared_ptr<Flow> flow) {
  asio::steady_timer expiry(strand_, flow->expires);
  expiry.async_wait([weak = std::weak_ptr<Flow>(flow)](boost::system::error_code ec) {
    // Only a timer that ran out closes the listener. The cancel at the end of listen() arrives
    // with an error and does nothing.
    if (auto alive = weak.lock(); alive && !ec) alive->close();
  });
  while (flow->acceptor.is_open()) {
    auto [ec, socket] = co_await flow->acceptor.async_accept(kTuple);
    if (ec) break;
    beast::tcp_stream stream(std::move(socket));
    // One deadline covers both reading the request and answering it. Connections are served one
    // after another, so a silent one would otherwise hold up the real redirect.
    stream.expires_after(kRedirectReadLimit);
    beast::flat_buffer buffer;
    bhttp::request_parser<bhttp::empty_body> parser;
    parser.header_limit(16 * 1024);
    auto [read_ec, bytes] = co_await bhttp::async_read(stream, buffer, parser, kTuple);
    // A connection that sends nothing useful decides nothing; the listener takes the next one.
    if (read_ec) continue;
    const auto& request = parser.get();
    std::string_view target = request.target();
    // For /callback?code=a the path is the first 9 characters and the query begins at index 10.
    // Without a '?' the whole target is the path and the query is empty.
    std::string_view path = target.substr(0, target.find('?'));
    auto query = http::parse_query(target.size() > path.size() ? target.substr(path.size() + 1)
                                                               : std::string_view{});
    bhttp::response<bhttp::string_body> response;
    response.version(request.version());
    response.keep_alive(false);
    response.set(bhttp::field::content_type, "text/html; charset=utf-8");
    response.set(bhttp::field::cache_control, "no-store");
    bool decided = request.method() == bhttp::verb::get && path == flow->method.redirect_path;
    if (!decided) {
      response.result(bhttp::status::not_found);
    } else if (!same_secret(query["state"], flow->state)) {
      flow->failure = "the sign-in came back with a wrong state; start it again";
    } else if (auto error = query.find("error"); error != query.end()) {
      std::string description = query["error_description"];
      flow->failure = "the provider refused the sign-in: " + error->second +
                      (description.empty() ? "" : ": " + description);
    } else if (query["code"].empty()) {
      flow->failure = "the sign-in came back without a code; start it again";
    } else {
      flow->code = query["code"];
    }
    if (decided) {
      response.result(flow->code ? bhttp::status::ok : bhttp::status::bad_request);
      response.body() = flow->code ? kReceivedPage : kFailedPage;
    }
    response.prepare_payload();
    // The page is sent before the signal, and the outcome is already in the flow. A do_complete()
    // that finds it there closes only the acceptor, so this answer still goes out on its own
    // socket.
    co_await bhttp::async_write(stream, response, kTuple);
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    if (decided) {
      flow->close();
      flow->arrived.try_send(boost::system::error_code{});
      break;
    }
  }
  expiry.cancel();
}

asio::awaitable<void> SignIns::do_complete(std::string provider_id, std::int64_t position,
                                           std::optional<std::string> code) {
  std::string key = flow_key(provider_id, position);
  auto found = flows_.find(key);
  if (found == flows_.end())
    throw refused("no sign-in of " + provider_id + " is pending; start it again");
  // The state is used once: whatever happens from here, this sign-in is over.
  std::shared_ptr<Flow> flow = found->second;
  flows_.erase(found);
  // Needed for "code" flows above all: they have no listener whose timer notices the expiry, and
  // they stay in flows_ until they are completed, replaced or stopped.
  if (std::chrono::steady_clock::now() >= flow->expires) {
    flow->close();
    throw refused("the sign-in of " + provider_id + " has expired; start it again");
  }

  std::string received;
  if (flow->method.code) {
    std::string pasted = code.value_or("");
    auto start = pasted.find_first_not_of(" \t\r\n");
    auto end = pasted.find_last_not_of(" \t\r\n");
    // Copying from a browser often brings spaces or line breaks along. A paste of nothing else
    // becomes empty and is refused below.
    pasted = start == std::string::npos ? std::string() : pasted.substr(start, end - start + 1);
    // Some providers show the code with the state after a '#'; then it must be ours.
    if (auto hash = pasted.find('#'); hash != std::string::npos) {
      // "abc#xyz" passes only if xyz is this flow's state, and leaves "abc" as the code. Without a
      // '#' there is no state to compare.
      if (!same_secret(pasted.substr(hash + 1), flow->state))
        throw refused("the code belongs to another sign-in (its state does not match)");
      pasted.resize(hash);
    }
    if (pasted.empty()) throw refused("code is missing: paste the code the provider showed");
    received = pasted;
  } else {
    // If the redirect has already come, there is nothing to wait for. Otherwise the signal and the
    // timer race, and the first to finish cancels the other; the tests below read the flow, not
    // which one won.
    if (!flow->code && !flow->failure) {
      asio::steady_timer wait(strand_, kRedirectWait);
      co_await (flow->arrived.async_receive(kTuple) || wait.async_wait(kTuple));
    }
    // After a timed-out wait the listener is still accepting, and nobody would pick up what it
    // receives.
    flow->close();
    if (flow->failure) throw refused(*flow->failure);
    if (!flow->code)
      throw refused("the sign-in has not come back from the browser; start it again");
    received = *flow->code;
  }
  co_await exchange(*flow, received);
}

// Needs the redirect address and the verifier of the same Flow that made the URL, since the
// provider checks both against the authorization request. An unreachable, failing or
// unintelligible endpoint becomes 502, a refusal by the provider 400, and tokens that cannot be
// saved 500.
asio::awaitable<void> SignIns::exchange(const Flow& flow, const std::string& code) {
  std::map<std::string, std::string> form = {{"grant_type", "authorization_code"},
                                             {"code", code},
                                             {"redirect_uri", flow.redirect_uri},
                                             {"client_id", flow.method.client_id},
                                             {"code_verifier", flow.verifier}};
  if (flow.method.client_secret) form["client_secret"] = *flow.method.client_secret;
  providers::HttpCall call;
  call.url = flow.method.token_url;
  call.headers = {"Content-Type: application/x-www-form-urlencoded", "Accept: application/json"};
  call.body = providers::form_encode(form);
  call.timeout_ms = kTokenTimeoutMs;
  auto answer = co_await providers::fetch(streamer_, std::move(call), kTokenBodyLimit);
  if (!answer.error.empty() || answer.cancelled || answer.status == 0) {
    throw HttpError{Status::bad_gateway,
                    "cannot reach the token endpoint of " + flow.provider_id + ": " + answer.error};
  }
  if (answer.status >= 500) {
    throw HttpError{Status::bad_gateway, "the token endpoint of " + flow.provider_id + " failed: " +
                                             oauth_error_text(answer.status, answer.body)};
  }
  if (answer.status < 200 || answer.status >= 300) {
    throw refused("the provider refused the sign-in: " +
                  oauth_error_text(answer.status, answer.body));
  }
  auto parsed = parse_token_response(answer.body, now_ms());
  if (auto* why = std::get_if<std::string>(&parsed)) throw HttpError{Status::bad_gateway, *why};
  auto tokens = std::get<Tokens>(std::move(parsed));
  // refresh() later looks for the method with this label, so renewals use the same client and
  // token endpoint.
  tokens.method = flow.method.label;
  try {
    tokens_.save(flow.provider_id, tokens);
  } catch (const std::exception& error) {
    throw HttpError{Status::internal_server_error, error.what()};
  }
  log::info("oauth", "signed in", {{"provider", flow.provider_id}, {"method", flow.method.label}});
  // The renewals look at once: a sign-in that runs out soon is renewed now, not at the next look.
  if (refresh_timer_) refresh_timer_->cancel();
}

}  // namespace sidecar::oauth
