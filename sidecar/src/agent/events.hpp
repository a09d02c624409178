// The engine's one entry, in terms any caller can use: the thread's streamed reply over
// HTTP, an agent task run in the background, the Telegram bridge. A caller describes the
// run (RunRequest) and receives what happens through an EventSink.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace sidecar::agent {

using json = nlohmann::json;

struct RunRequest {
  std::string session_id;
  std::string mode = "build";  // "plan", "build" or "auto"
  json model;                  // {providerID, modelID}, or null: the configured or first connected
  json parts;                  // the prompt: [{type: "text", text} | {type: "file", ...}]
  bool tools = true;           // false: text only, no tools (the Telegram bridge)
};

// Why a run did not start; nothing was stored and the sink heard nothing.
struct Refusal {
  enum class Reason { NoSession, Busy, BadRequest, TooLarge };
  Reason reason;
  std::string message;
};

struct RunResult {
  std::optional<Refusal> refused;
  std::string session_id;
  std::string user_message_id;
  std::string message_id;  // the assistant message
  std::string text;        // the reply's text parts, joined by blank lines
  json tokens;             // {input, output, reasoning, cache: {read, write}} or null
  std::optional<double> cost;
  json error;     // null, or {type: "aborted" | "provider" | "limit", message}
  json workflow;  // the goal workflow's last status (auto), or null
};

struct Started {
  std::string session_id;
  std::string user_message_id;
  std::string message_id;
};

// Every call returns false once the receiver is gone, which stops the run like an abort.
// Calls come one at a time, from the run's coroutine.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // Both messages are stored.
  virtual boost::asio::awaitable<bool> started(const Started&) { co_return true; }
  // The next piece of the reply's text (only what is new).
  virtual boost::asio::awaitable<bool> text(const std::string&) { co_return true; }
  // A tool part, each time its state changes (running, then completed or error).
  virtual boost::asio::awaitable<bool> tool(const json&) { co_return true; }
  // The goal workflow's status, each time it changes (auto).
  virtual boost::asio::awaitable<bool> workflow(const json&) { co_return true; }
  // The run failed; `shown` is the text the reply shows for it.
  virtual boost::asio::awaitable<bool> failed(const std::string&, const std::string&) {
    co_return true;
  }
  // The last call: the reply is stored.
  virtual boost::asio::awaitable<void> finished(const RunResult&) { co_return; }
  // Completes when the receiver has gone away; raced against the engine's waits.
  // The default never completes.
  virtual boost::asio::awaitable<void> gone();
  // After a stretch of silence (a long tool, a slow provider); a chance to keep a link alive.
  virtual boost::asio::awaitable<bool> idle() { co_return true; }
};

// A sink that only keeps the result, for callers that want the reply as a whole.
class QuietSink final : public EventSink {};

}  // namespace sidecar::agent
