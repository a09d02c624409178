// The two HTTP transports: streamable HTTP (each message POSTed, its answer JSON or an event
// stream of replies) and the older HTTP with server-sent events (replies on one long stream,
// messages POSTed to the endpoint it names).
#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/as_tuple.hpp"
#include "mcp/transport.hpp"
#include "providers/chat.hpp"
#include "providers/fetch.hpp"

namespace sidecar::mcp {

// Declared outside the unnamed namespace on purpose: inside it the name would mean another
// function, local to this file and without a body.
std::shared_ptr<Transport> make_stdio_transport(const ServerConfig& server, Strand strand);

namespace {

constexpr long kPostTimeoutMs = 10L * 60 * 1000;  // a tool may work for minutes
// 16 MiB, or 16,777,216 bytes. The whole answer is held in memory before it is parsed, also when
// it is an event stream.
constexpr std::size_t kAnswerLimit = 16 << 20;

// Quotes at most the first 200 bytes of a body for an error text. Line breaks, tabs and other
// bytes below 0x20 become spaces, so the message stays on one line.
std::string excerpt(const std::string& body) {
  std::string text = body.substr(0, 200);
  for (auto& c : text) {
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  return text;
}

// scheme://authority of an http(s) URL.
std::string origin_of(const std::string& url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return url;
  auto path = url.find_first_of("/?#", scheme_end + 3);
  std::string origin = url.substr(0, path);
  for (std::size_t i = 0; i < scheme_end; ++i)
    origin[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(origin[i])));
  return origin;
}

// Accepts a single message or a batch. Text that did not parse arrives as a discarded value, which
// is neither array nor object, and so is dropped without an error.
void deliver_all(const json& message, const Transport::Deliver& deliver) {
  if (message.is_array()) {
    for (const auto& item : message) {
      if (item.is_object()) deliver(item);
    }
  } else if (message.is_object()) {
    deliver(message);
  }
}

// Holds no connection between messages: an answer is delivered from within send, before send
// returns. The end of the server is never reported through Ended; it shows as an exception from
// the next send.
class HttpTransport final : public Transport {
 public:
  HttpTransport(ServerConfig server, providers::HttpStreamer& streamer)
      : server_(std::move(server)), streamer_(streamer) {}

  asio::awaitable<void> start(Deliver deliver, Ended) override {
    deliver_ = std::move(deliver);
    co_return;
  }

  asio::awaitable<void> send(json message) override {
    // Kept before the POST, so that renew_session can repeat the same handshake later in the
    // connection's life.
    if (message.value("method", "") == "initialize") initialize_ = message;
    // Read before post, which may store a new id. Without a session sent along, a 404 is an
    // ordinary error and no reason to renew.
    bool with_session = !session_.empty();
    auto answer = co_await post(message);
    // A server that restarted knows our session no more: a new one is started, once.
    if (with_session && session_lost(answer)) {
      co_await renew_session();
      answer = co_await post(message);
    }
    check(answer);
    // A notification or a reply is merely accepted, so there is nothing to deliver.
    if (answer.status == 202 || answer.body.empty()) co_return;
    // Only the start is compared, since parameters such as "; charset=utf-8" may follow.
    if (answer.header("content-type").rfind("text/event-stream", 0) == 0) {
      providers::SseSplitter splitter;
      // The stream is already complete here. The added blank line closes a last event that the
      // server left open, which the splitter would otherwise hold back.
      auto events = splitter.feed(answer.body + "\n\n");
      for (const auto& event : events) {
        if (event.name != "message") continue;
        deliver_all(json::parse(event.data, nullptr, false), deliver_);
      }
    } else {
      json parsed = json::parse(answer.body, nullptr, false);
      // A body that is no JSON fails the send, whereas a broken event in the stream above is
      // skipped and the others still count.
      if (parsed.is_discarded())
        throw Error("the server answered no JSON: " + excerpt(answer.body));
      deliver_all(parsed, deliver_);
    }
  }

  asio::awaitable<void> shutdown() override {
    if (session_.empty()) co_return;
    // Ends the server's session; a server that keeps none answers as it likes.
    providers::HttpCall call;
    call.url = server_.url;
    call.method = "DELETE";
    call.get = true;
    call.headers = {"Mcp-Session-Id: " + session_};
    call.timeout_ms = 3000;
    // Cleared before the wait, so that a second shutdown finds no session and sends nothing. The
    // header above already holds its copy of the id.
    session_.clear();
    co_await providers::fetch(streamer_, std::move(call), 4096);
  }

 private:
  // POSTs one message with the session's id, and keeps the id the server gives.
  asio::awaitable<providers::FetchResult> post(const json& message) {
    providers::HttpCall call;
    call.url = server_.url;
    call.headers = {"Content-Type: application/json",
                    "Accept: application/json, text/event-stream"};
    if (!session_.empty()) call.headers.push_back("Mcp-Session-Id: " + session_);
    // Invalid UTF-8, as a tool argument may hold, is replaced by U+FFFD; the default handler of
    // dump would throw.
    call.body = message.dump(-1, ' ', false, json::error_handler_t::replace);
    call.timeout_ms = kPostTimeoutMs;
    auto answer = co_await providers::fetch(streamer_, std::move(call), kAnswerLimit);
    // Only a missing answer throws here. Bad statuses go back to the caller, because send must see
    // a 404 or 400 to recognise a lost session.
    if (!answer.error.empty() || answer.status == 0)
      throw Error("cannot reach " + origin_of(server_.url) + ": " + answer.error);
    if (std::string session = answer.header("mcp-session-id"); !session.empty()) session_ = session;
    co_return answer;
  }

  static void check(const providers::FetchResult& answer) {
    if (answer.status < 200 || answer.status >= 300) {
      throw Error("the server answered status " + std::to_string(answer.status) +
                  (answer.body.empty() ? "" : ": " + excerpt(answer.body)));
    }
  }

  // 404 is the protocol's answer to an unknown session; common servers answer 400 and say so.
  static bool session_lost(const providers::FetchResult& answer) {
    // A 400 counts only if the first 1024 bytes of its body mention a session in any case: "No
    // valid Session ID" renews, "invalid params" is reported as an error.
    if (answer.status == 404) return true;
    if (answer.status != 400) return false;
    std::string body = answer.body.substr(0, 1024);
    std::transform(body.begin(), body.end(), body.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return body.find("session") != std::string::npos;
  }

  // The handshake's initialize again, answered here and not passed on, then the notification.
  asio::awaitable<void> renew_session() {
    if (initialize_.is_null()) throw Error("the server lost the session before it began");
    // Without this, post would send the dead id along with initialize, and the check below could
    // not tell whether a new one came.
    session_.clear();
    json hello = initialize_;
    // A request of Peer has an integer id, so this string cannot be mistaken for one of them.
    // Going through post and not send also keeps a failing renewal from starting another.
    hello["id"] = "velmora-session-renewal";
    auto answer = co_await post(hello);
    check(answer);
    if (session_.empty()) throw Error("the server started no new session");
    json initialized = {{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}};
    check(co_await post(initialized));
  }

  ServerConfig server_;
  providers::HttpStreamer& streamer_;
  Deliver deliver_;
  std::string session_;
  json initialize_;  // the handshake's, sent again for a new session
};

// Must be owned by a shared_ptr, since start calls shared_from_this. Replies arrive through
// on_bytes, unrelated to the POST that caused them; start returns only when the endpoint for those
// POSTs is known.
class SseTransport final : public Transport, public std::enable_shared_from_this<SseTransport> {
 public:
  SseTransport(ServerConfig server, Strand strand, providers::HttpStreamer& streamer)
      : server_(std::move(server)),
        strand_(std::move(strand)),
        streamer_(streamer),
        ready_(strand_, 1) {}

  asio::awaitable<void> start(Deliver deliver, Ended ended) override {
    deliver_ = std::move(deliver);
    ended_ = std::move(ended);
    auto self = shared_from_this();
    providers::HttpCall call;
    call.url = server_.url;
    call.get = true;
    call.idle_ok = true;
    call.headers = {"Accept: text/event-stream", "Cache-Control: no-cache"};
    stream_ = streamer_.start(std::move(call), std::make_shared<Sink>(self));
    // Woken by the endpoint event, by an endpoint that was refused, or by the end of the stream.
    // An empty endpoint_ tells the failures from success.
    co_await ready_.async_receive(kTuple);
    if (endpoint_.empty()) throw Error(failure_.empty() ? "the event stream ended" : failure_);
  }

  asio::awaitable<void> send(json message) override {
    // The reply could only come over the stream, so a message sent after its end would never be
    // answered.
    if (ended_flag_) throw Error("the event stream has ended");
    providers::HttpCall call;
    call.url = endpoint_;
    call.headers = {"Content-Type: application/json"};
    call.body = message.dump(-1, ' ', false, json::error_handler_t::replace);
    call.timeout_ms = 30'000;
    // The body serves error texts only; the real reply comes as an event on the stream. That is
    // why a short time and 64 KiB are enough here.
    auto answer = co_await providers::fetch(streamer_, std::move(call), std::size_t{64} * 1024);
    if (!answer.error.empty() || answer.status == 0)
      throw Error("cannot reach " + origin_of(endpoint_) + ": " + answer.error);
    if (answer.status < 200 || answer.status >= 300) {
      throw Error("the server answered status " + std::to_string(answer.status) +
                  (answer.body.empty() ? "" : ": " + excerpt(answer.body)));
    }
  }

  asio::awaitable<void> shutdown() override {
    // Set before the cancel, so that on_end does not report our own closing as a lost server and
    // late messages are dropped.
    closing_ = true;
    streamer_.cancel(stream_);
    co_return;
  }

 private:
  // Hands the stream's bytes from the transfer thread to the strand, in order.
  class Sink final : public providers::TransferSink {
   public:
    explicit Sink(const std::shared_ptr<SseTransport>& owner)
        : owner_(owner), strand_(owner->strand_) {}
    void on_data(long status, std::string_view bytes) override {
      // The bytes are copied, as the view need not outlive this call. The weak owner lets the
      // transport be destroyed while a transfer or a posted handler is still around.
      asio::post(strand_, [owner = owner_, status, text = std::string(bytes)] {
        if (auto self = owner.lock()) self->on_bytes(status, text);
      });
    }
    void on_finished(long status, const std::string& error, bool) override {
      asio::post(strand_, [owner = owner_, status, error] {
        if (auto self = owner.lock()) self->on_end(status, error);
      });
    }

   private:
    std::weak_ptr<SseTransport> owner_;
    Strand strand_;
  };

  void on_bytes(long status, const std::string& bytes) {
    if (status < 200 || status >= 300) {
      // Gathers the text of an error page for on_end. A chunk is added while fewer than 1024 bytes
      // are held, so at most 2047 are kept.
      if (error_body_.size() < 1024) error_body_ += bytes.substr(0, 1024);
      return;
    }
    // A chunk may end inside an event; the splitter is a member so that the rest can complete it
    // later.
    for (const auto& event : splitter_.feed(bytes)) {
      // The first endpoint stands; later ones are ignored. Messages that come before it are
      // dropped.
      if (event.name == "endpoint" && endpoint_.empty()) {
        try {
          endpoint_ = resolve_endpoint(server_.url, event.data);
        } catch (const Error& error) {
          failure_ = error.what();
          // endpoint_ stays empty, so start throws this failure, and on_end leaves the text as it
          // is.
          streamer_.cancel(stream_);
        }
        ready_.try_send(boost::system::error_code{});
      } else if (event.name == "message" && !endpoint_.empty() && !closing_) {
        deliver_all(json::parse(event.data, nullptr, false), deliver_);
      }
    }
  }

  void on_end(long status, const std::string& error) {
    ended_flag_ = true;
    std::string reason;
    if (!error.empty()) {
      reason = "the event stream broke: " + error;
    } else if (status < 200 || status >= 300) {
      reason = "the server answered status " + std::to_string(status) +
               (error_body_.empty() ? "" : ": " + excerpt(error_body_));
    } else {
      reason = "the server closed the event stream";
    }
    // start is still waiting: the reason reaches its caller as an exception, and Ended is not
    // called.
    if (endpoint_.empty()) {
      if (failure_.empty()) failure_ = reason;
      ready_.try_send(boost::system::error_code{});
      return;
    }
    if (!closing_ && ended_) ended_(reason);
  }

  ServerConfig server_;
  Strand strand_;
  providers::HttpStreamer& streamer_;
  Deliver deliver_;
  Ended ended_;
  providers::HttpStreamer::TransferId stream_ = 0;
  providers::SseSplitter splitter_;
  std::string endpoint_;
  std::string failure_;
  std::string error_body_;
  bool closing_ = false;
  bool ended_flag_ = false;
  // Room for one signal, so one sent before start begins to wait is not lost. Declared after
  // strand_, from which it is built.
  asio::experimental::channel<void(boost::system::error_code)> ready_;
};

}  // namespace

// Turns the named endpoint into a full URL and refuses one of another origin, so that messages go
// only to the scheme, host and port that were configured.
std::string resolve_endpoint(const std::string& stream_url, const std::string& named) {
  std::string target = named;
  while (!target.empty() && (target.back() == ' ' || target.back() == '\r')) target.pop_back();
  if (target.empty()) throw Error("the event stream named no message endpoint");
  std::string origin = origin_of(stream_url);
  if (providers::http_url_host(target)) {
    if (origin_of(target) != origin)
      throw Error("the server named a message endpoint on another server");
    return target;
  }
  // Also refuses other schemes and the form "//host/path", which would keep the scheme but change
  // the host.
  if (target.find("://") != std::string::npos || target.rfind("//", 0) == 0)
    throw Error("the server named a message endpoint on another server");
  if (target.front() == '/') return origin + target;
  // The query goes first, since it may hold slashes of its own. A stream at "/v1/sse?next=/a"
  // naming "messages" gives "/v1/messages".
  std::string base = stream_url.substr(0, stream_url.find_first_of("?#"));
  return base.substr(0, base.rfind('/') + 1) + target;
}

std::shared_ptr<Transport> make_transport(const ServerConfig& server, Strand strand,
                                          providers::HttpStreamer& streamer) {
  // Http leaves the switch for the return below, which also covers a value outside the enum.
  // HttpTransport needs no strand, as no callback from a transfer thread touches it.
  switch (server.kind) {
    case Kind::Stdio:
      return make_stdio_transport(server, std::move(strand));
    case Kind::Sse:
      return std::make_shared<SseTransport>(server, std::move(strand), streamer);
    case Kind::Http:
      break;
  }
  return std::make_shared<HttpTransport>(server, streamer);
}

}  // namespace sidecar::mcp
