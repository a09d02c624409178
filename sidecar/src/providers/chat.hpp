// One chat request in the terms both provider protocols share, the HTTP call each protocol
// makes of it, and the decoders that turn each protocol's event stream into reply text and
// tool calls. Each protocol is a file of its own (providers/dialects.hpp).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "providers/catalog.hpp"
#include "providers/http_stream.hpp"

namespace sidecar::providers {

struct ChatContent {
  enum class Kind { Text, Image, Document };
  Kind kind = Kind::Text;
  std::string text;        // Text; the file name of a Document
  std::string media_type;  // Image, Document
  std::string base64;      // Image, Document
};

// A tool the model asked for: its arguments as the JSON text the model wrote.
struct ToolCall {
  std::string id;
  std::string name;
  std::string arguments;
};

struct ChatMessage {
  std::string role;  // "user", "assistant", or "tool" (the result of one tool call)
  std::vector<ChatContent> content;
  std::vector<ToolCall> tool_calls;  // assistant
  std::string tool_call_id;          // tool
  bool is_error = false;             // tool
};

// A tool offered to the model; `parameters` is the JSON schema of its input object.
struct ToolSpec {
  std::string name;
  std::string description;
  nlohmann::json parameters;
};

struct ChatRequest {
  ProviderSettings provider;
  std::string model;
  std::vector<std::string> system;  // blocks, sent in order
  std::vector<ChatMessage> messages;
  std::vector<ToolSpec> tools;
};

HttpCall build_call(const ChatRequest& request);

struct Usage {
  std::optional<std::int64_t> input;
  std::optional<std::int64_t> output;
  std::optional<std::int64_t> reasoning;
  std::optional<std::int64_t> cache_read;
  std::optional<std::int64_t> cache_write;
  std::optional<double> cost;

  bool empty() const { return !input && !output && !reasoning && !cache_read && !cache_write; }
  nlohmann::json tokens_json() const;  // {input, output, reasoning, cache: {read, write}}
  // Adds another turn's counts; a count or cost neither side has stays absent.
  Usage& operator+=(const Usage& other);
};

// Splits a text/event-stream body into events; accepts "\n", "\r\n" and "\r" line ends.
class SseSplitter {
 public:
  struct Event {
    std::string name;  // "message" when the stream names none
    std::string data;
  };
  // Returns the events completed by `bytes`.
  std::vector<Event> feed(std::string_view bytes);

 private:
  std::string line_;
  bool last_was_cr_ = false;
  std::string name_;
  std::string data_;
  bool has_data_ = false;
  void end_line(std::vector<Event>& out);
};

// What one protocol's events amount to so far.
class ReplyDecoder {
 public:
  virtual ~ReplyDecoder() = default;
  // Appends reply text to `text`.
  virtual void on_event(const SseSplitter::Event& event, std::string& text) = 0;
  // The tool calls the turn asked for, in the order the model wrote them.
  virtual std::vector<ToolCall> tool_calls() const = 0;
  Usage usage;
  std::optional<std::string> error;  // an error the provider sent inside the stream
  bool finished = false;             // the protocol's own end marker arrived
};

std::unique_ptr<ReplyDecoder> make_decoder(Protocol protocol);

// The provider's message from an error answer's body ({error: {message}}, {message}, text).
std::string provider_error_message(long status, std::string_view body);

}  // namespace sidecar::providers
