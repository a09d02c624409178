// The Telegram bridge: a bot that answers in one chat. Starting checks the token with the Bot
// API, drops the updates waiting from before, and long-polls; only text messages from people
// (not bots) in the configured chat are answered, one after the other. The token is held in
// memory only. All state lives on one strand.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/strand.hpp>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "providers/http_stream.hpp"

namespace sidecar::telegram {

using json = nlohmann::json;
namespace asio = boost::asio;

// One message to answer, with the provider and model the bridge was started with (empty:
// the automatic choice).
struct Turn {
  std::string chat_id;
  std::string text;
  std::string provider_id;
  std::string model_id;
};

// Writes the reply to one message; throws std::exception with a text the chat may read.
using Responder = std::function<asio::awaitable<std::string>(Turn turn)>;

inline constexpr const char* kTestMessage = "Velmora: Testnachricht der Telegram-Bridge.";

class Bridge {
 public:
  Bridge(providers::HttpStreamer& streamer, const asio::any_io_executor& executor,
         Responder responder);
  ~Bridge();

  // POST /telegram/start {token, chatId, providerID?, modelID?}: answers the status once the
  // bridge polls. Throws http::HttpError: 400 for a bad form or a token Telegram refuses, 502
  // when the Bot API cannot be reached; a running bridge is halted only once the new token
  // passed Telegram's check.
  asio::awaitable<json> start(json config, json body);
  asio::awaitable<json> stop();
  // {running, degraded, healthy, phase, error?, username?, chatId?, providerID?, modelID?}
  asio::awaitable<json> status();
  // POST /telegram/test {token, chatId}: sends the fixed test message.
  asio::awaitable<void> test(json config, json body);

 private:
  struct Run;
  asio::awaitable<json> do_start(json config, json body);
  asio::awaitable<json> do_stop();
  asio::awaitable<void> halt();
  asio::awaitable<void> poll(std::shared_ptr<Run> run);
  asio::awaitable<void> answer_message(std::shared_ptr<Run> run, json message);
  asio::awaitable<json> do_status();
  json status_json() const;

  providers::HttpStreamer& streamer_;
  asio::strand<asio::any_io_executor> strand_;
  Responder responder_;
  std::shared_ptr<Run> run_;
  bool starting_ = false;
  // What the last start set, shown also once stopped (never the token).
  std::string chat_id_;
  std::string provider_id_;
  std::string model_id_;
};

}  // namespace sidecar::telegram
