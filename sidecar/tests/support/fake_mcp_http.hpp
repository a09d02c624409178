// An MCP server over HTTP on loopback, in both forms: streamable HTTP at /mcp (a session id
// given at initialize and required after it; tools/list answered as an event stream, the rest
// as JSON) and HTTP with server-sent events at /sse (the stream names /messages, whose POSTs
// are answered on the stream). Its one tool, "shout", answers its text in capitals.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "support/fake_http.hpp"

namespace sidecar::testing {

class FakeMcpHttpServer {
 public:
  FakeMcpHttpServer();
  ~FakeMcpHttpServer();

  std::string streamable_url() const { return server_.url() + "/mcp"; }
  std::string sse_url() const { return server_.url() + "/sse"; }

  // The JSON-RPC methods received, in order (notifications included).
  std::vector<std::string> methods();
  int session_deletes();
  // As a restart does: the streamable sessions given so far are unknown from now on.
  void forget_sessions();
  // True once no event stream is open any more (within `limit`).
  bool wait_streams_closed(std::chrono::milliseconds limit = std::chrono::seconds(30));

 private:
  FakeResponse answer(const FakeRequest& request);
  nlohmann::json reply_to(const nlohmann::json& message);
  std::string streamable_session() const;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> methods_;
  std::deque<std::string> outbound_;  // for the open event stream
  int deletes_ = 0;
  int generation_ = 0;
  int open_streams_ = 0;
  bool stopping_ = false;
  FakeHttpServer server_;  // last: it stops before the state it reads goes away
};

}  // namespace sidecar::testing
