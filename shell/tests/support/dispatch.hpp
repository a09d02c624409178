// Sending one page call through the dispatcher in tests, and waiting for its answer.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

#include "lib/commands.hpp"

namespace velmora::testing {

// The json member holds JSON text, not a parsed value, so equality compares it byte for byte: two
// answers with the same keys in another order or with other spacing differ.
struct Answer {
  bool ok = false;
  std::string json;
  bool operator==(const Answer&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Answer& answer) {
  return out << (answer.ok ? "ok " : "error ") << answer.json;
}

inline Answer ok(std::string json_text) {
  return {true, std::move(json_text)};
}
inline Answer error(const std::string& message) {
  // An error message is stored as a JSON string, quotes included: error("gone") holds six
  // characters, not four.
  return {false, nlohmann::json(message).dump()};
}

struct Call {
  std::string command;
  fw::Payload payload = nlohmann::json::object();
  std::string window = "main";
  std::function<std::optional<fw::ChannelSender>(const nlohmann::json&)> open_channel = {};
};

// Hands the call to the dispatcher (which must take it) and answers its future answer.
inline std::future<Answer> dispatch(const fw::AppHandle& app, Call call) {
  // The promise is shared with the responder's lambda, which may run after this function has
  // returned, so it must not live on this stack frame.
  auto promise = std::make_shared<std::promise<Answer>>();
  auto answered = promise->get_future();
  fw::InvokeRequest request{call.command,
                            std::move(call.payload),
                            call.window,
                            app,
                            fw::Responder([promise](bool ok, std::string text) {
                              // A promise takes one value; a second answer to the same call makes
                              // set_value throw std::future_error.
                              promise->set_value({ok, std::move(text)});
                            }),
                            std::move(call.open_channel)};
  // The check is not fatal, so the future is returned even for a refused call. The message can
  // still name the command because it was not moved into the request.
  EXPECT_TRUE(invoke_handler(request)) << call.command << " was not taken";
  return answered;
}

inline Answer wait_for_answer(std::future<Answer>& answered,
                              std::chrono::seconds patience = std::chrono::seconds(30)) {
  // A bare get() would block the whole test run on a lost answer. After a timeout the future stays
  // valid and could be waited on again.
  if (answered.wait_for(patience) != std::future_status::ready) {
    ADD_FAILURE() << "the call was never answered";
    return {false, "(no answer)"};
  }
  // If the responder was destroyed without answering, the future counts as ready and get() throws
  // a broken-promise error.
  return answered.get();
}

// Dispatches and waits.
inline Answer call_command(const fw::AppHandle& app, Call call) {
  auto answered = dispatch(app, std::move(call));
  return wait_for_answer(answered);
}

}  // namespace velmora::testing
