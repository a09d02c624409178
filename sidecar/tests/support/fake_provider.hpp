// A model provider on loopback for the tests and the benchmark: answers each POST with the
// next scripted reply, else the standing one (chunked, with gaps, an error status, or a stall
// that holds the connection until the client closes it), and records what it was sent.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace sidecar::testing {

struct FakeReply {
  int status = 200;
  std::string content_type = "text/event-stream";
  std::vector<std::string> chunks;   // each written as one HTTP chunk
  std::chrono::milliseconds gap{0};  // before each chunk but the first
  bool stall = false;                // after the chunks, send nothing more until the client leaves
};

struct SeenRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  std::chrono::steady_clock::time_point received;
  std::chrono::steady_clock::time_point answered;  // the reply's last byte was written
  nlohmann::json body_json() const { return nlohmann::json::parse(body, nullptr, false); }
};

class FakeProvider {
 public:
  FakeProvider();
  ~FakeProvider();

  std::uint16_t port() const { return port_; }
  // The base URL a provider entry names ("/v1" like the real ones).
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }

  // The standing reply, for every request once the script is used up.
  void reply_with(FakeReply reply);
  // Replies for the next requests, one each, in order.
  void script(std::vector<FakeReply> replies);
  std::vector<SeenRequest> requests();
  std::size_t request_count();  // without copying what they carried
  bool wait_requests(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(30));
  // True once a client closed a connection that was stalled.
  bool wait_stalled_client_gone(std::chrono::milliseconds limit = std::chrono::seconds(30));

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::uint16_t port_ = 0;
};

// An OpenAI-compatible chat-completions stream of these pieces, then usage and [DONE].
std::vector<std::string> openai_stream(const std::vector<std::string>& pieces,
                                       int prompt_tokens = 11, int completion_tokens = 7);
// An Anthropic Messages stream of these pieces with its usage events.
std::vector<std::string> anthropic_stream(const std::vector<std::string>& pieces,
                                          int input_tokens = 13, int output_tokens = 5);

// A tool call a scripted reply asks for.
struct ScriptedCall {
  std::string id;
  std::string name;
  nlohmann::json input;
};

// A model turn that asks for tool calls (after optional text), in each protocol's stream
// form, the arguments split across events the way providers send them.
std::vector<std::string> openai_tool_stream(const std::vector<ScriptedCall>& calls,
                                            const std::string& text = "");
std::vector<std::string> anthropic_tool_stream(const std::vector<ScriptedCall>& calls,
                                               const std::string& text = "");

// A whole reply of one of those streams.
inline FakeReply streamed(std::vector<std::string> chunks) {
  return FakeReply{200, "text/event-stream", std::move(chunks), {}, false};
}

}  // namespace sidecar::testing
