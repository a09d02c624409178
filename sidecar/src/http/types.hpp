// What a route handler sees and answers.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/beast/http.hpp>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sidecar::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using json = nlohmann::json;
using Request = bhttp::request<bhttp::string_body>;
using Status = bhttp::status;

// A body sent as it is: the files of a served page, or JSON already written out.
struct RawBody {
  std::string content_type;
  std::string data;
  std::vector<std::pair<std::string, std::string>> headers;
};

// A JSON answer; `streamed` when the handler already wrote its answer through the stream.
struct Reply {
  Status status = Status::ok;
  json body = json::object();
  bool streamed = false;
  std::optional<RawBody> raw;  // sent in place of `body`

  static Reply of(json body, Status status = Status::ok) { return Reply{status, std::move(body)}; }
  static Reply error(Status status, std::string message) {
    return Reply{status, json{{"error", std::move(message)}}};
  }
  static Reply stream_done() { return Reply{Status::ok, json(), true}; }
  static Reply file(RawBody raw) { return Reply{Status::ok, json(), false, std::move(raw)}; }
  // JSON already written out, answered with the same head as `of`.
  static Reply json_text(std::string text) {
    return file(RawBody{
        "application/json; charset=utf-8", std::move(text), {{"Cache-Control", "no-store"}}});
  }
};

// Thrown by handlers for a request they refuse; the dispatcher turns it into a JSON error.
struct HttpError {
  Status status;
  std::string message;
};

// The connection's side of a streamed answer (text/event-stream, chunked, uncompressed).
class StreamSink {
 public:
  virtual ~StreamSink() = default;
  virtual asio::awaitable<bool> begin_event_stream() = 0;
  // False once the client has gone away.
  virtual asio::awaitable<bool> send(std::string data) = 0;
  virtual asio::awaitable<void> finish() = 0;
  // Completes once the client has closed its side; meant to be raced against other waits.
  virtual asio::awaitable<void> client_gone() = 0;
};

struct Context {
  const Request& request;
  std::map<std::string, std::string> params;  // path parameters, percent-decoded
  std::map<std::string, std::string> query;   // query parameters, decoded
  std::optional<std::string> directory;       // x-velmora-directory, else ?directory=
  StreamSink& stream;
  std::string principal;     // who the credentials name (see Guard); empty for none
  asio::ip::address client;  // the address the request came from

  const std::string& param(const std::string& name) const { return params.at(name); }
  std::optional<std::string> query_value(const std::string& name) const {
    auto found = query.find(name);
    if (found == query.end()) return std::nullopt;
    return found->second;
  }
  // The request body as JSON: an empty body reads as {}; anything else must be an object.
  json body() const;
};

using Handler = std::function<asio::awaitable<Reply>(Context&)>;

class WebSocket;  // http/websocket.hpp

// A WebSocket upgrade request that passed the guard, before it is accepted.
struct Upgrade {
  const Request& request;
  std::map<std::string, std::string> params;
  std::string principal;
};
// What runs on the accepted WebSocket.
using WebSocketSession = std::function<asio::awaitable<void>(WebSocket&)>;
// Checks an upgrade request, refusing it with an HttpError, and gives the session to run.
using UpgradeHandler = std::function<WebSocketSession(Upgrade&)>;

}  // namespace sidecar::http
