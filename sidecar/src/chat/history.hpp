// Stored messages (and the parts of a new prompt) in the form the providers take.
#pragma once

#include <nlohmann/json.hpp>
#include <vector>

#include "providers/chat.hpp"
#include "store/repository.hpp"

namespace sidecar::chat {

// Checks and completes the parts of a prompt: [{type: "text", text} | {type: "file", mime,
// filename, url}]; each gets an id. Throws http::HttpError for a malformed part.
nlohmann::json prompt_parts(const nlohmann::json& parts);

providers::ChatMessage to_chat_message(const store::MessageRow& message);

// The conversation as the providers want it: user first, roles alternating, empty turns left out.
std::vector<providers::ChatMessage> conversation(const std::vector<store::MessageRow>& messages);

}  // namespace sidecar::chat
