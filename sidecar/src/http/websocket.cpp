/*
 * Takes one upgrade request from its target to the end of its session. The guard's verdict comes
 * first, then the route lookup, then the endpoint's own check; a refusal at one of these steps is
 * still a plain HTTP answer, because the WebSocket handshake has not begun. Only then are the
 * stream's time limits lifted, the handshake answered and the session run over the same transport.
 * Failed reads and writes reach the session as nullopt or false, not as exceptions.
 */
#include "http/websocket.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>

#include "app/as_tuple.hpp"
#include "app/log.hpp"

namespace sidecar::http {
namespace {

namespace websocket = beast::websocket;
using namespace std::chrono_literals;
// 1,048,576 bytes. A longer incoming message makes the read fail, which the session sees as
// nullopt, the same as a client that left.
inline constexpr std::size_t kMessageLimit = 1 << 20;

// Refuses the upgrade with a JSON error; the connection closes after it.
asio::awaitable<void> refuse(Transport& stream, const Request& request, Status status,
                             std::string message) {
  bhttp::response<bhttp::string_body> res{status, request.version()};
  res.set(bhttp::field::content_type, "application/json; charset=utf-8");
  res.set(bhttp::field::cache_control, "no-store");
  json body = json::object();
  body["error"] = std::move(message);
  res.body() = body.dump();
  res.keep_alive(false);
  // Computes Content-Length from the body, so it has to follow the assignment of the body.
  res.prepare_payload();
  stream.expires_after(30s);
  co_await bhttp::async_write(stream, res, kTuple);
}

// Borrows the transport, which must outlive it. Reads share one buffer, so a second read may not
// start before the first ends.
class SocketOn final : public WebSocket {
 public:
  explicit SocketOn(Transport& stream) : socket_(stream) {
    // Pings keep a quiet connection open and find a vanished client within a minute.
    auto timeout = websocket::stream_base::timeout::suggested(beast::role_type::server);
    // The suggested server settings already turn keep-alive pings on. Beast sends one after half
    // the idle limit, so 30 s of silence brings a ping and 30 s more without an answer ends the
    // connection.
    timeout.idle_timeout = 60s;
    socket_.set_option(timeout);
    socket_.read_message_max(kMessageLimit);
    // Each message then leaves as one frame, whatever its length.
    socket_.auto_fragment(false);
  }

  asio::awaitable<bool> accept(const Request& request) {
    auto [ec] = co_await socket_.async_accept(request, kTuple);
    co_return !ec;
  }

  asio::awaitable<std::optional<std::string>> read() override {
    buffer_.clear();
    auto [ec, n] = co_await socket_.async_read(buffer_, kTuple);
    if (ec) co_return std::nullopt;
    // The bytes are copied out, so the returned string stays valid when the next read clears the
    // buffer.
    co_return beast::buffers_to_string(buffer_.data());
  }

  asio::awaitable<bool> write_text(std::string_view text) override {
    socket_.text(true);
    // The buffer only points at the caller's text, which must stay alive and unchanged until the
    // write completes.
    auto [ec, n] = co_await socket_.async_write(asio::buffer(text.data(), text.size()), kTuple);
    co_return !ec;
  }

  asio::awaitable<void> close() override {
    // A session may have closed the socket itself before the closing call that follows it; this
    // makes the second call do nothing.
    if (!socket_.is_open()) co_return;
    // A client that is gone already cannot take part in the handshake; nothing is left to do
    // then.
    co_await socket_.async_close(websocket::close_code::normal, kTuple);
  }

 private:
  websocket::stream<Transport&> socket_;
  beast::flat_buffer buffer_;
};

asio::awaitable<void> serve_upgrade_on(Transport& stream, Request request, const Guard& guard,
                                       const Router& router) {
  std::string_view target = request.target();
  std::size_t question = target.find('?');
  // Without a question mark the position is npos and the whole target is the path; "/a/b?x=1"
  // gives "/a/b" and the query "x=1".
  std::string path(target.substr(0, question));
  auto query = parse_query(question == std::string_view::npos ? std::string_view{}
                                                              : target.substr(question + 1));
  auto token = query.find("auth_token");
  auto outcome =
      guard.check_upgrade(request, token == query.end() ? std::string_view{} : token->second);
  switch (outcome.verdict) {
    case Guard::Verdict::Pass:
      break;
    case Guard::Verdict::ForeignHost:
      log::warn("server", "refused a WebSocket for a foreign host");
      co_return co_await refuse(stream, request, Status::forbidden, "Host not allowed");
    case Guard::Verdict::ForeignOrigin:
      log::warn("server", "refused a WebSocket from a foreign origin");
      co_return co_await refuse(stream, request, Status::forbidden, "Origin not allowed");
    // Catches the remaining verdicts, so one added to the guard later is refused until it gets a
    // case of its own.
    default:
      co_return co_await refuse(stream, request, Status::unauthorized, "Unauthorized");
  }

  // Holds a reference to the request, which therefore must not be moved from while the upgrade is
  // in use. The route lookup fills in the path parameters.
  Upgrade upgrade{request, {}, std::move(outcome.principal)};
  const UpgradeHandler* handler = router.find_websocket(path, upgrade.params);
  if (!handler || request.method() != bhttp::verb::get) {
    co_return co_await refuse(stream, request, Status::not_found, "Not Found: " + path);
  }
  WebSocketSession session;
  // A coroutine cannot co_await inside a catch block, so the refusal is copied out and answered
  // after it.
  std::optional<HttpError> refusal;
  try {
    session = (*handler)(upgrade);
  } catch (const HttpError& refused) {
    refusal = refused;
  }
  if (refusal) co_return co_await refuse(stream, request, refusal->status, refusal->message);

  // From here on the WebSocket's own time limits apply.
  stream.expires_never();
  SocketOn socket(stream);
  if (!co_await socket.accept(request)) co_return;
  log::debug("server", "WebSocket opened", {{"path", path}});
  co_await session(socket);
  co_await socket.close();
  log::debug("server", "WebSocket closed", {{"path", path}});
}

}  // namespace

// Serves one upgrade request on `stream`; the connection is done afterwards.
asio::awaitable<void> serve_upgrade(Transport& stream, Request request, const Guard& guard,
                                    const Router& router) {
  return serve_upgrade_on(stream, std::move(request), guard, router);
}

}  // namespace sidecar::http
