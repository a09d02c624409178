#include "http/server.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <chrono>
#include <thread>

#include "app/as_tuple.hpp"
#include "app/log.hpp"
#include "app/sizes.hpp"
#include "http/client_json.hpp"
#include "http/connections.hpp"
#include "http/reason.hpp"
#include "http/tls.hpp"
#include "http/websocket.hpp"

namespace sidecar::http {
namespace {

using asio::ip::tcp;
using namespace std::chrono_literals;
// For a whole request head, until a request on the connection has carried valid credentials;
// then for the wait between requests and the head.
constexpr auto kHeadLimit = 5s;
constexpr auto kIdleLimit = 120s;
constexpr auto kTransferLimit = 60s;  // for each read of a request and each write
// After the last answer unread input is drained before closing, so that a client still sending
// a refused body reads the answer instead of a reset: until the client closes or falls silent,
// within bounds of time and bytes.
constexpr auto kDrainSilence = 1s;
constexpr auto kDrainLimit = 10s;
constexpr std::size_t kDrainBytes = 64u << 20;
constexpr std::size_t kHeaderLimit = std::size_t{16} * 1024;
constexpr auto kAcceptWarningInterval = 10s;
using Clock = std::chrono::steady_clock;

json parse_body(const Request& request) {
  const std::string& text = request.body();
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) return json::object();
  auto body = parse_client_json(text);
  if (!body.error.empty()) throw HttpError{Status::bad_request, std::move(body.error)};
  if (!body.value.is_object())
    throw HttpError{Status::bad_request, "The request body must be a JSON object"};
  return std::move(body.value);
}

// Errors of a request that breaks HTTP's framing, as opposed to one cut short or timed out.
bool malformed(const beast::error_code& ec) {
  using bhttp::error;
  for (error framing :
       {error::bad_line_ending, error::bad_method, error::bad_target, error::bad_version,
        error::bad_field, error::bad_value, error::bad_content_length,
        error::multiple_content_length, error::bad_transfer_encoding, error::bad_chunk,
        error::bad_chunk_extension, error::bad_obs_fold, error::unexpected_body}) {
    if (ec == framing) return true;
  }
  return false;
}

// Beast reads a body as chunked only when "chunked" is the last coding, and ignores the field
// otherwise, which would leave such a body to be read as the next request; nor does it decode
// other codings. Only plain "chunked" is taken.
bool plain_transfer_coding(const bhttp::request_header<>& head) {
  auto [first, last] = head.equal_range(bhttp::field::transfer_encoding);
  if (first == last) return true;
  return std::next(first) == last && beast::iequals(first->value(), "chunked");
}

// The fields are made only when the line is written: most runs log no requests.
void log_request(const Request& request, const std::string& path, Status status,
                 Clock::time_point started) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
  log::debug("server", "request",
             {{"method", std::string(request.method_string())},
              {"path", path},
              {"status", std::to_string(static_cast<int>(status))},
              {"ms", std::to_string(ms.count())}});
}

// One connection over its transport: plain TCP, or TLS for a listener that serves over HTTPS.
class Connection final : public StreamSink, public std::enable_shared_from_this<Connection> {
 public:
  Connection(std::unique_ptr<Transport> transport, const Router& router,
             std::shared_ptr<const Guard> guard, OpenConnections& open)
      : transport_(std::move(transport)),
        stream_(*transport_),
        watch_(stream_.get_executor()),
        router_(router),
        guard_(std::move(guard)),
        open_(open) {}
  ~Connection() override { open_.remove(id_); }

  // Counts the connection in, which may close another that idles the longest.
  void admit() {
    id_ = open_.admit(
        [weak = weak_from_this()] {
          if (auto self = weak.lock()) self->close_if_idle();
        },
        idle_since_);
  }

  asio::awaitable<void> run() {
    beast::error_code ignored;
    stream_.socket().set_option(tcp::no_delay(true), ignored);
    client_ = stream_.socket().remote_endpoint(ignored).address();
    if (co_await stream_.open(buffer_)) {
      // The limits are this connection's own from here on (arm()); the transport's would
      // still hold the handshake's.
      stream_.expires_never();
      while (co_await serve_one()) {
      }
      set_idle(true);
      co_await stream_.end_sending();
      stream_.expires_never();
      co_await drain_input();
    }
    watch_.cancel();
    stream_.close();
  }

  // StreamSink
  asio::awaitable<bool> begin_event_stream() override {
    bhttp::response<bhttp::empty_body> res{Status::ok, version_};
    res.set(bhttp::field::content_type, "text/event-stream; charset=utf-8");
    res.set(bhttp::field::cache_control, "no-cache, no-store");
    res.set("X-Accel-Buffering", "no");
    add_common_headers(res);
    res.keep_alive(keep_alive_);
    res.chunked(true);
    bhttp::response_serializer<bhttp::empty_body> serializer{res};
    arm(kTransferLimit);
    auto [ec, n] = co_await bhttp::async_write_header(stream_, serializer, kTuple);
    lift();
    streaming_ = !ec;
    co_return !ec;
  }

  asio::awaitable<bool> send(std::string data) override {
    if (!streaming_) co_return false;
    arm(kTransferLimit);
    auto [ec, n] =
        co_await asio::async_write(stream_, bhttp::make_chunk(asio::buffer(data)), kTuple);
    lift();
    if (ec) streaming_ = false;
    co_return !ec;
  }

  asio::awaitable<void> client_gone() override {
    auto& socket = stream_.socket();
    for (;;) {
      auto [ec] = co_await socket.async_wait(tcp::socket::wait_read, kTuple);
      // Cancelled by the race it is part of, whose winner decides.
      if (ec == asio::error::operation_aborted) co_return;
      char byte;
      ssize_t n = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
      if (ec || n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
        co_return;
      if (n > 0) {
        // A pipelined request waits in the socket; its arrival says nothing about leaving.
        asio::steady_timer pause(socket.get_executor(), 1s);
        auto [paused] = co_await pause.async_wait(kTuple);
        if (paused == asio::error::operation_aborted) co_return;
      }
    }
  }

  asio::awaitable<void> finish() override {
    if (!streaming_) co_return;
    arm(kTransferLimit);
    auto [ec, n] = co_await asio::async_write(stream_, bhttp::make_chunk_last(), kTuple);
    lift();
    if (ec) keep_alive_ = false;
    streaming_ = false;
  }

 private:
  // From any thread. A wait under way ends with an error, and so does every later one.
  void close_if_idle() {
    asio::post(stream_.get_executor(), [self = shared_from_this()] {
      if (self->idle_) self->stream_.close();
    });
  }

  // The limits on reads and writes. The stream's own timer is re-armed and cancelled for every
  // operation, several times a request; here a limit is a stored time, and one timer wakes when
  // the earliest may have come, so that it moves about once a limit's length. A limit holds
  // from arm() to lift(): a route may work as long as it needs between them.
  void arm(Clock::duration limit) {
    due_ = Clock::now() + limit;
    // A timer set for later is brought forward; one set earlier finds the new time when it wakes.
    if (!watching_ || due_ < watch_.expiry()) watch();
  }
  void lift() { due_ = Clock::time_point::max(); }

  void watch() {
    watching_ = true;
    watch_.expires_at(due_);  // ends a wait under way, whose handler then does nothing
    watch_.async_wait([weak = weak_from_this()](const beast::error_code& ec) {
      auto self = weak.lock();
      if (ec || !self) return;
      self->watching_ = false;
      if (self->due_ == Clock::time_point::max()) return;
      // The wait under way when the limit came ends with an error.
      if (Clock::now() >= self->due_) {
        self->stream_.close();
      } else {
        self->watch();
      }
    });
  }

  void set_idle(bool idle) {
    if (idle == idle_) return;
    idle_ = idle;
    OpenConnections::set_idle(idle_since_, idle);
  }

  template <typename Response>
  void add_common_headers(Response& res) {
    if (allow_origin_) {
      res.set(bhttp::field::access_control_allow_origin, *allow_origin_);
      res.set(bhttp::field::vary, "Origin");
    }
  }

  // `why`, the reason of a refusal, becomes the reason phrase too: a page's request layer
  // shows the status text, not the body. Empty keeps the standard phrase, and so does a 401,
  // which tells a stranger nothing more.
  asio::awaitable<bool> write_json(Status status, const json& body, bool keep_alive,
                                   std::string_view why = {}, bool challenge = false) {
    bhttp::response<bhttp::string_body> res{status, version_};
    if (status != Status::unauthorized) {
      if (std::string phrase = reason_phrase(why); !phrase.empty()) res.reason(phrase);
    }
    res.set(bhttp::field::content_type, "application/json; charset=utf-8");
    res.set(bhttp::field::cache_control, "no-store");
    // A page's fetch must not open the browser's own login dialog; other clients get the
    // challenge the standard asks for.
    if (challenge && !allow_origin_)
      res.set(bhttp::field::www_authenticate, "Basic realm=\"velmora\"");
    add_common_headers(res);
    res.body() = body.dump(-1, ' ', false, json::error_handler_t::replace);
    res.keep_alive(keep_alive);
    res.prepare_payload();
    arm(kTransferLimit);
    auto [ec, n] = co_await bhttp::async_write(stream_, res, kTuple);
    lift();
    co_return !ec && keep_alive;
  }

  asio::awaitable<bool> write_raw(Status status, RawBody& raw, bool keep_alive) {
    bhttp::response<bhttp::string_body> res{status, version_};
    res.set(bhttp::field::content_type, raw.content_type);
    for (const auto& [name, value] : raw.headers) res.set(name, value);
    add_common_headers(res);
    res.body() = std::move(raw.data);
    res.keep_alive(keep_alive);
    res.prepare_payload();
    arm(kTransferLimit);
    auto [ec, n] = co_await bhttp::async_write(stream_, res, kTuple);
    lift();
    co_return !ec && keep_alive;
  }

  // Builds the body before the coroutine starts (the coroutine rule, docs/ARCHITECTURE.md).
  asio::awaitable<bool> write_error(Status status, std::string message, bool keep_alive,
                                    bool challenge = false) {
    json body = json::object();
    body["error"] = message;
    co_return co_await write_json(status, body, keep_alive, message, challenge);
  }

  asio::awaitable<bool> write_preflight(bool keep_alive) {
    bhttp::response<bhttp::empty_body> res{Status::no_content, version_};
    if (allow_origin_) {
      add_common_headers(res);
      res.set(bhttp::field::access_control_allow_methods, kAllowedMethods);
      res.set(bhttp::field::access_control_allow_headers, kAllowedHeaders);
      res.set(bhttp::field::access_control_max_age, "600");
    }
    res.keep_alive(keep_alive);
    arm(kTransferLimit);
    auto [ec, n] = co_await bhttp::async_write(stream_, res, kTuple);
    lift();
    co_return !ec && keep_alive;
  }

  // Closing a socket with unread input resets the connection, which can destroy the answer
  // before the client has read it; read and drop what is still coming first.
  asio::awaitable<void> drain_input() {
    std::array<char, 16384> scratch;
    std::size_t drained = 0;
    auto deadline = Clock::now() + kDrainLimit;
    while (drained < kDrainBytes) {
      auto left = deadline - Clock::now();
      if (left <= left.zero()) break;
      arm(std::min<Clock::duration>(kDrainSilence, left));
      auto [ec, n] = co_await stream_.async_read_some(asio::buffer(scratch), kTuple);
      lift();
      if (ec) break;
      drained += n;
    }
  }

  // The answer to a request the guard did not pass.
  asio::awaitable<bool> refuse(Guard::Verdict verdict, bool keep_alive) {
    switch (verdict) {
      case Guard::Verdict::ForeignHost:
        log::warn("server", "refused a request for a foreign host");
        co_return co_await write_error(Status::forbidden, "Host not allowed", false);
      case Guard::Verdict::ForeignOrigin:
        log::warn("server", "refused a request from a foreign origin");
        co_return co_await write_error(Status::forbidden, "Origin not allowed", false);
      case Guard::Verdict::Preflight:
        co_return co_await write_preflight(keep_alive);
      case Guard::Verdict::Unauthorized:
        co_return co_await write_error(Status::unauthorized, "Unauthorized", keep_alive,
                                       guard_->sends_challenge());
      case Guard::Verdict::Pass:
        break;
    }
    co_return false;
  }

  // A body over its limit ends the connection. A refused request is still answered for what
  // it is, so that a large prompt sent with stale credentials gets the 401 that renews them.
  asio::awaitable<bool> too_large(Guard::Verdict verdict, std::size_t limit) {
    if (verdict != Guard::Verdict::Pass) co_return co_await refuse(verdict, false);
    std::string message =
        "The request body is too large: this request may carry at most " + app::size_text(limit);
    co_return co_await write_error(Status::payload_too_large, std::move(message), false);
  }

  using Parser = bhttp::request_parser<bhttp::string_body>;

  // What the guard and the router made of a request's head.
  struct Admission {
    Guard::Outcome outcome;
    Router::Match match;
    std::string path;
    std::string query;
    std::size_t body_limit = kDefaultBodyLimit;
  };

  // Reads and answers one request; true when the connection stays open for another.
  asio::awaitable<bool> serve_one() {
    Parser parser;
    parser.header_limit(kHeaderLimit);
    // The body's limit waits for the credentials and the route, so that a refused request is
    // answered for what it is however large its body.
    parser.body_limit(boost::none);
    if (!co_await read_head(parser)) co_return false;
    const auto& head = parser.get();
    version_ = head.version();
    keep_alive_ = head.keep_alive();
    if (!plain_transfer_coding(head)) {
      co_return co_await write_error(Status::bad_request,
                                     "Only the chunked transfer coding is supported", false);
    }
    // The socket goes to the WebSocket endpoint, which checks the request itself.
    if (beast::websocket::is_upgrade(head) && parser.is_done()) {
      set_idle(false);
      co_await serve_upgrade(stream_, parser.release(), *guard_, router_);
      co_return false;
    }
    Admission admission = admit(head);
    if (auto length = parser.content_length(); length && *length > admission.body_limit) {
      co_return co_await too_large(admission.outcome.verdict, admission.body_limit);
    }
    parser.body_limit(admission.body_limit);
    // The body is read even for a refused request, so that closing does not reset the answer.
    beast::error_code body_ec = co_await read_body(parser, admission);
    if (body_ec == bhttp::error::body_limit)
      co_return co_await too_large(admission.outcome.verdict, admission.body_limit);
    if (malformed(body_ec))
      co_return co_await write_error(Status::bad_request, "Malformed request", false);
    if (body_ec) co_return false;
    if (admission.outcome.verdict != Guard::Verdict::Pass)
      co_return co_await refuse(admission.outcome.verdict, keep_alive_);
    Request request = parser.release();
    co_return co_await answer(request, admission);
  }

  // The head of the next request, within the limit of the wait; a head that is too large or
  // breaks HTTP's framing is answered here. False when the connection is done.
  asio::awaitable<bool> read_head(Parser& parser) {
    set_idle(true);
    arm(authenticated_ ? kIdleLimit : kHeadLimit);
    auto [ec, n] = co_await bhttp::async_read_header(stream_, buffer_, parser, kTuple);
    lift();
    if (!ec) co_return true;
    if (ec == bhttp::error::header_limit) {
      co_await write_error(Status::request_header_fields_too_large,
                           "The request headers are too large", false);
    } else if (malformed(ec)) {
      co_await write_error(Status::bad_request, "Malformed request", false);
    }
    co_return false;
  }

  // The guard's verdict, and for a request it passes, its route and the route's body limit.
  Admission admit(const bhttp::request_header<>& head) {
    Admission admission{guard_->check(head)};
    allow_origin_ = admission.outcome.allow_origin;
    // Only a request with credentials makes the connection busy: a refused or public one may
    // still be closed for a new connection.
    if (admission.outcome.verdict == Guard::Verdict::Pass && !admission.outcome.principal.empty()) {
      authenticated_ = true;
      set_idle(false);
    }
    std::string_view target = head.target();
    std::size_t question = target.find('?');
    admission.path = std::string(target.substr(0, question));
    if (question != std::string_view::npos) admission.query = target.substr(question + 1);
    if (admission.outcome.verdict == Guard::Verdict::Pass) {
      admission.match = router_.find(head.method(), admission.path);
      if (admission.match.handler) admission.body_limit = admission.match.body_limit;
    }
    return admission;
  }

  // The body after the head, with the "100 Continue" a client may wait for before it sends a
  // body the route takes. A request without a body is whole already: reading it would be a
  // round through the event loop.
  asio::awaitable<beast::error_code> read_body(Parser& parser, const Admission& admission) {
    if (admission.outcome.verdict == Guard::Verdict::Pass && admission.match.handler &&
        beast::iequals(parser.get()[bhttp::field::expect], "100-continue")) {
      bhttp::response<bhttp::empty_body> cont{Status::continue_, version_};
      arm(kTransferLimit);
      co_await bhttp::async_write(stream_, cont, kTuple);
      lift();
    }
    if (parser.is_done()) co_return beast::error_code{};
    arm(kTransferLimit);
    auto body_read = co_await bhttp::async_read(stream_, buffer_, parser, kTuple);
    lift();
    co_return std::get<0>(body_read);
  }

  // Runs the route of a request the guard passed, and writes its reply.
  asio::awaitable<bool> answer(Request& request, Admission& admission) {
    auto started = Clock::now();
    const std::string& path = admission.path;
    if (!admission.match.handler) {
      // The standard phrase says all there is to say; the body names the path as well.
      Status status = admission.match.path_known ? Status::method_not_allowed : Status::not_found;
      json unknown = json::object();
      unknown["error"] = std::string(bhttp::obsolete_reason(status)) + ": " + path;
      co_return co_await write_json(status, unknown, keep_alive_);
    }
    auto query = parse_query(admission.query);
    auto directory = request_directory(request, query);
    Context context{request, std::move(admission.match.params), std::move(query),
                    std::move(directory), *this};
    context.principal = std::move(admission.outcome.principal);
    context.client = client_;
    Reply reply;
    // A failure nobody foresaw has no reason to tell beyond its standard phrase.
    bool foreseen = true;
    try {
      reply = co_await (*admission.match.handler)(context);
    } catch (const HttpError& refused) {
      reply = Reply::error(refused.status, refused.message);
    } catch (const std::exception& failure) {
      log::error("server", "request failed", {{"path", path}, {"error", failure.what()}});
      reply = Reply::error(Status::internal_server_error, failure.what());
      foreseen = false;
    }
    // A failure after a streamed answer began cannot be told in JSON any more: close instead.
    if (streaming_) co_return false;
    if (log::enabled(log::Level::Debug)) log_request(request, path, reply.status, started);
    if (reply.streamed) co_return keep_alive_ && !streaming_;
    if (reply.raw) co_return co_await write_raw(reply.status, *reply.raw, keep_alive_);
    std::string why;
    if (foreseen && static_cast<unsigned>(reply.status) >= 400) {
      auto error = reply.body.find("error");
      if (error != reply.body.end() && error->is_string()) why = error->get<std::string>();
    }
    co_return co_await write_json(reply.status, reply.body, keep_alive_, why);
  }

  std::unique_ptr<Transport> transport_;
  Transport& stream_;
  asio::steady_timer watch_;  // wakes for the limits: arm(), lift()
  Clock::time_point due_ = Clock::time_point::max();
  bool watching_ = false;
  asio::ip::address client_;
  beast::flat_buffer buffer_;
  const Router& router_;
  std::shared_ptr<const Guard> guard_;
  unsigned version_ = 11;
  bool keep_alive_ = true;
  bool streaming_ = false;
  std::optional<std::string> allow_origin_;
  OpenConnections& open_;
  OpenConnections::Id id_ = 0;
  OpenConnections::IdleSince idle_since_{OpenConnections::kBusy};
  bool idle_ = false;           // waiting on the client, and so free to close for another
  bool authenticated_ = false;  // some request on it carried valid credentials
};

void open_connection(std::unique_ptr<Transport> transport, const Router& router,
                     std::shared_ptr<const Guard> guard) {
  auto executor = transport->get_executor();
  auto connection = std::make_shared<Connection>(std::move(transport), router, std::move(guard),
                                                 OpenConnections::process());
  connection->admit();
  asio::co_spawn(
      executor, [connection]() { return connection->run(); }, asio::detached);
}

asio::awaitable<void> accept_loop(tcp::acceptor& acceptor, const Router& router,
                                  std::shared_ptr<const Guard> guard,
                                  std::shared_ptr<asio::ssl::context> tls) {
  std::optional<std::chrono::steady_clock::time_point> warned;
  std::size_t failures = 0;
  for (;;) {
    auto [ec, socket] =
        co_await acceptor.async_accept(asio::make_strand(acceptor.get_executor()), kTuple);
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
    if (ec) {
      // Out of descriptors and the like: wait a moment rather than spin, and say so now and
      // then rather than twenty times a second.
      ++failures;
      auto now = std::chrono::steady_clock::now();
      if (!warned || now - *warned >= kAcceptWarningInterval) {
        log::warn("server", "accept failed",
                  {{"error", ec.message()}, {"failures", std::to_string(failures)}});
        warned = now;
        failures = 0;
      }
      asio::steady_timer pause(acceptor.get_executor(), 50ms);
      co_await pause.async_wait(kTuple);
      continue;
    }
    open_connection(
        tls ? tls_transport(std::move(socket), tls) : plain_transport(std::move(socket)), router,
        guard);
  }
}

}  // namespace

unsigned event_loop_threads() {
  return std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
}

json Context::body() const {
  return parse_body(request);
}

Server::Server(asio::io_context& io, const tcp::endpoint& endpoint, const Router& router)
    : io_(io), acceptor_(io), router_(router) {
  acceptor_.open(endpoint.protocol());
  acceptor_.set_option(tcp::acceptor::reuse_address(true));
  acceptor_.bind(endpoint);
  acceptor_.listen(asio::socket_base::max_listen_connections);
  port_ = acceptor_.local_endpoint().port();
}

void Server::start(std::shared_ptr<const Guard> guard, std::shared_ptr<asio::ssl::context> tls) {
  asio::co_spawn(io_, accept_loop(acceptor_, router_, std::move(guard), std::move(tls)),
                 asio::detached);
}

void Server::stop() {
  // The acceptor belongs to the accept loop's thread of control.
  asio::post(io_, [this] {
    beast::error_code ignored;
    acceptor_.close(ignored);
  });
}

}  // namespace sidecar::http
