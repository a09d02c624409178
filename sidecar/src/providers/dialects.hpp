// The two provider dialects behind chat.hpp, one file each: openai_chat.cpp for the chat
// completions protocol, anthropic_messages.cpp for the messages protocol. Each builds the HTTP
// call of a request and decodes its event stream, with the small readers they share.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "providers/chat.hpp"

namespace sidecar::providers {

HttpCall openai_call(const ChatRequest& request);
std::unique_ptr<ReplyDecoder> openai_decoder();

HttpCall anthropic_call(const ChatRequest& request);
std::unique_ptr<ReplyDecoder> anthropic_decoder();

// The member `key` of an object as a whole number; nullopt when it is not one.
std::optional<std::int64_t> integer_at(const nlohmann::json& object, const char* key);
// The member `key` of an object as a text; empty when it is not one.
std::string text_at(const nlohmann::json& object, const char* key);
// The text of a tool result's content.
std::string tool_result_text(const ChatMessage& message);

// Tool calls arrive in pieces keyed by an index: the id and name first, the arguments as
// fragments of JSON text.
class ToolCallAssembler {
 public:
  ToolCall& at(std::int64_t index) { return calls_[index]; }
  std::vector<ToolCall> calls() const {
    std::vector<ToolCall> out;
    for (const auto& [index, call] : calls_) {
      if (!call.name.empty()) out.push_back(call);
    }
    return out;
  }

 private:
  std::map<std::int64_t, ToolCall> calls_;
};

}  // namespace sidecar::providers
