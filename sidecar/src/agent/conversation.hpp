// A prompt's parts as they are stored, and stored messages in the form the providers take.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "providers/chat.hpp"
#include "store/repository.hpp"

namespace sidecar::agent {

// Checks and completes the parts of a prompt: [{type: "text", text} | {type: "file", mime,
// filename, url}]; each gets an id. The stored parts, or the reason they are refused.
std::variant<nlohmann::json, std::string> prompt_parts(nlohmann::json parts);

// The title a session takes from its first prompt: the first line of its text, cut at a word
// boundary near 60 characters; nothing when the prompt has no text.
std::optional<std::string> title_from_prompt(const nlohmann::json& parts);

// The conversation as the providers want it: user first, the assistant's tool calls each
// followed by their results, empty turns left out. An assistant message holds its text and
// tool parts in the order they came; text after a tool part starts the next model turn.
std::vector<providers::ChatMessage> conversation(const std::vector<store::MessageRow>& messages);

// Roughly what a turn takes in a provider request: its texts, data and tool calls, and a little
// for the framing of each.
std::size_t sent_size(const providers::ChatMessage& turn);

// Where the part of `conversation` to send starts so that it fits `budget` bytes: whole
// exchanges (a user turn and the turns answering it, tool calls with their results) are left
// out, oldest first. The exchange of the turn at `newest` and every turn after it are always
// sent, however large.
std::size_t first_sent_turn(const std::vector<providers::ChatMessage>& conversation,
                            std::size_t newest, std::size_t budget);

// Appends user text to the conversation, joining it to a user turn at its end.
void add_user_text(std::vector<providers::ChatMessage>& conversation, const std::string& text);

}  // namespace sidecar::agent
