/*
 * Answers JSON-RPC messages with fixed replies over two transports that share reply_to(). On /mcp
 * the reply is the response to the POST itself; on /sse a GET keeps a stream open, and replies to
 * POSTs at /messages are queued in outbound_ for the stream's thread to write. Requests come in on
 * several server threads, so the state is kept under mutex_, and changed_ signals a recorded
 * method, a queued reply, a closed stream or the stop.
 */
#include "support/fake_mcp_http.hpp"

#include <algorithm>
#include <cctype>

namespace sidecar::testing {

using json = nlohmann::json;

namespace {

// The /messages transport uses this id as it stands; /mcp adds the generation to it.
constexpr const char* kSession = "session-7f3a";

}  // namespace

FakeMcpHttpServer::FakeMcpHttpServer()
    : server_([this](const FakeRequest& request) { return answer(request); }) {}

// Runs before the members are destroyed. Open streams see the flag and finish, so the server's own
// destructor can join their threads; the lock is released by then, which those streams need to
// leave.
FakeMcpHttpServer::~FakeMcpHttpServer() {
  std::lock_guard lock(mutex_);
  stopping_ = true;
  changed_.notify_all();
}

std::vector<std::string> FakeMcpHttpServer::methods() {
  std::lock_guard lock(mutex_);
  return methods_;
}

void FakeMcpHttpServer::forget_sessions() {
  std::lock_guard lock(mutex_);
  // "session-7f3a-0" becomes "session-7f3a-1", so a client with the old id is refused until it
  // initializes again.
  ++generation_;
}

// Inside the lock.
std::string FakeMcpHttpServer::streamable_session() const {
  return std::string(kSession) + "-" + std::to_string(generation_);
}

int FakeMcpHttpServer::session_deletes() {
  std::lock_guard lock(mutex_);
  return deletes_;
}

bool FakeMcpHttpServer::wait_streams_closed(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // False means the time ran out. When no stream has been opened yet, the result is true at once.
  return changed_.wait_for(lock, limit, [this] { return open_streams_ == 0; });
}

// Inside the lock.
json FakeMcpHttpServer::reply_to(const json& message) {
  std::string method = message.value("method", "");
  // Recorded before the id is looked at, so notifications are listed too. For these the function
  // returns null, which callers take as "nothing to send back".
  methods_.push_back(method);
  changed_.notify_all();
  if (!message.contains("id")) return json();
  json id = message["id"];
  if (method == "initialize") {
    return {{"jsonrpc", "2.0"},
            {"id", id},
            {"result",
             {{"protocolVersion", "2025-03-26"},
              {"capabilities", {{"tools", json::object()}}},
              {"serverInfo", {{"name", "fake-http"}, {"version", "1.0.0"}}}}}};
  }
  if (method == "tools/list") {
    json tool = {
        {"name", "shout"},
        {"description", "Answers its text in capitals"},
        {"inputSchema", {{"type", "object"}, {"properties", {{"text", {{"type", "string"}}}}}}}};
    // The braces around `tool` make a list of one.
    return {{"jsonrpc", "2.0"}, {"id", id}, {"result", {{"tools", {tool}}}}};
  }
  if (method == "tools/call") {
    // A missing "text" counts as empty, but `message` is const, so "params" and "arguments" have
    // to be there.
    std::string text = message["params"]["arguments"].value("text", "");
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return {{"jsonrpc", "2.0"},
            {"id", id},
            {"result", {{"content", {{{"type", "text"}, {"text", text}}}}}}};
  }
  return {{"jsonrpc", "2.0"},
          {"id", id},
          {"error", {{"code", -32601}, {"message", "Method not found"}}}};
}

FakeResponse FakeMcpHttpServer::answer(const FakeRequest& request) {
  if (request.path == "/mcp" && request.method == "DELETE") {
    std::lock_guard lock(mutex_);
    // Just the current session's id is counted, though the answer is 200 either way. The session
    // itself stays usable, as the generation does not change.
    if (request.header("mcp-session-id") == streamable_session()) ++deletes_;
    return FakeResponse::json(200, json::object());
  }
  if (request.path == "/mcp" && request.method == "POST") {
    json message = request.body_json();
    std::lock_guard lock(mutex_);
    bool initialize = message.value("method", "") == "initialize";
    // As common servers answer a session they do not know.
    if (!initialize && request.header("mcp-session-id") != streamable_session()) {
      return FakeResponse::json(
          400,
          {{"jsonrpc", "2.0"},
           {"error", {{"code", -32000}, {"message", "Bad Request: No valid session ID provided"}}},
           {"id", nullptr}});
    }
    json reply = reply_to(message);
    if (reply.is_null()) return FakeResponse{202, "application/json", {}, "", {}};
    FakeResponse response = FakeResponse::json(200, reply);
    if (initialize) response.headers.emplace_back("Mcp-Session-Id", streamable_session());
    if (message.value("method", "") == "tools/list") {
      response.content_type = "text/event-stream";
      // dump() without indentation escapes newlines and gives one line, so a single data line is
      // enough. The event is sent as a whole body, not through `stream`.
      response.body = "event: message\ndata: " + reply.dump() + "\n\n";
    }
    return response;
  }
  if (request.path == "/sse" && request.method == "GET") {
    FakeResponse response{200, "text/event-stream", {{"Cache-Control", "no-cache"}}, "", {}};
    // Called by the server after answer() has returned and released its lock, so the lambda takes
    // the lock itself.
    response.stream = [this](const std::function<bool(const std::string&)>& write) {
      {
        std::lock_guard lock(mutex_);
        ++open_streams_;
      }
      bool open =
          write("event: endpoint\ndata: /messages?session=" + std::string(kSession) + "\n\n");
      while (open) {
        // The message is copied out under the lock and written after its release, so a slow client
        // does not hold up the other requests.
        std::string next;
        {
          std::unique_lock lock(mutex_);
          // Returns at once while messages are queued, which sends a backlog one by one without
          // pauses. Otherwise it waits up to 200 ms, which also bounds how long a vanished client
          // goes unnoticed.
          changed_.wait_for(lock, std::chrono::milliseconds(200),
                            [this] { return stopping_ || !outbound_.empty(); });
          // Leaving the loop releases this lock before the one below it is taken on the same
          // mutex.
          if (stopping_) break;
          if (!outbound_.empty()) {
            next = "event: message\ndata: " + outbound_.front() + "\n\n";
            outbound_.pop_front();
          }
        }
        // A comment line when there is nothing to send tells whether the client is still there.
        open = write(next.empty() ? ":\n\n" : next);
      }
      std::lock_guard lock(mutex_);
      --open_streams_;
      changed_.notify_all();
    };
    return response;
  }
  if (request.path == "/messages" && request.method == "POST") {
    std::lock_guard lock(mutex_);
    // Compared with the plain id, so forget_sessions() has no effect on this transport.
    if (request.query.count("session") == 0 || request.query.at("session") != kSession)
      return FakeResponse::json(404, {{"error", "unknown session"}});
    json reply = reply_to(request.body_json());
    if (!reply.is_null()) {
      // The reply travels on the event stream; the POST gets a bare 202.
      outbound_.push_back(reply.dump());
      changed_.notify_all();
    }
    return FakeResponse{202, "text/plain", {}, "Accepted", {}};
  }
  return FakeResponse::json(404, {{"error", "not found"}});
}

}  // namespace sidecar::testing
