// One call from a page, as the bridge hands it to a command handler. Every call is answered
// exactly once through its Responder, from any thread; the bridge carries the answer to the
// page on the main thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app.hpp"

namespace velmora::fw {

using Bytes = std::vector<std::uint8_t>;
// A JSON value (an object of arguments for every call of the interface) or a raw byte body.
using Payload = std::variant<nlohmann::json, Bytes>;

class Responder {
 public:
  // `settle(ok, json_text)` carries the answer to the page; it may be called from any thread.
  using Settle = std::function<void(bool ok, std::string json_text)>;

  explicit Responder(Settle settle) : state_(std::make_shared<State>(std::move(settle))) {}

  // The result as JSON text ("null" for nothing).
  void resolve(std::string json_text) { settle(true, std::move(json_text)); }
  // Rejects with a JSON string holding `message`.
  void reject(const std::string& message) {
    settle(false,
           nlohmann::json(message).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
  void reject_json(std::string json_text) { settle(false, std::move(json_text)); }
  bool settled() const { return state_->settled.load(); }

 private:
  struct State {
    explicit State(Settle s) : settle(std::move(s)) {}
    Settle settle;
    std::atomic<bool> settled{false};
  };

  void settle(bool ok, std::string json_text) {
    if (state_->settled.exchange(true)) return;  // answered already
    state_->settle(ok, std::move(json_text));
  }

  std::shared_ptr<State> state_;
};

// The shell's end of a channel the page opened for one call.
class ChannelSender {
 public:
  using Send = std::function<bool(std::string json_text)>;
  explicit ChannelSender(Send send) : send_(std::move(send)) {}
  // Queues one message for the page; false when the page's end is gone.
  bool send(std::string json_text) const { return send_(std::move(json_text)); }

 private:
  Send send_;
};

struct InvokeRequest {
  std::string command;
  Payload payload;
  std::string window_label;
  AppHandle app;
  Responder responder;
  // The sender for a channel argument (the text "__CHANNEL__:<id>"); nullopt for any other value.
  std::function<std::optional<ChannelSender>(const nlohmann::json& argument)> open_channel;
};

// Answers true when it took the request (and will answer it); false leaves it untouched.
using CommandHandler = std::function<bool(InvokeRequest& request)>;

}  // namespace velmora::fw
