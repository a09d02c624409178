/*
 * Turns stored messages into the turns a chat provider receives, and checks and titles the prompts
 * that become such messages. `prompt_parts` validates incoming parts and gives them ids.
 * `conversation` later expands the stored rows into user, assistant and tool turns and joins
 * neighbours of one role. `first_sent_turn` then picks where the sent history starts, using the
 * sizes `sent_size` estimates. The functions hold no state between calls.
 */
#include "agent/conversation.hpp"

#include <algorithm>
#include <cctype>
#include <optional>

#include "store/ids.hpp"

namespace sidecar::agent {
namespace {

using json = nlohmann::json;
using providers::ChatContent;

// Collects six bits per character and emits a byte whenever eight are ready. "SGk=" gives 18, 6
// and 36, that is 18 bits: the bytes of "Hi" and two spare bits, which are dropped. Characters
// outside the alphabet, padding included, are skipped; both the standard and the URL-safe alphabet
// are read.
std::string base64_decode(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+' || c == '-') return 62;
    if (c == '/' || c == '_') return 63;
    return -1;
  };
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    int v = value(c);
    if (v < 0) continue;
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  return out;
}

bool is_text_type(const std::string& mime) {
  return mime.rfind("text/", 0) == 0 || mime == "application/json" || mime == "application/xml" ||
         mime == "application/javascript" || mime == "application/x-yaml" ||
         mime == "application/yaml" || mime == "application/toml" || mime.ends_with("+json") ||
         mime.ends_with("+xml");
}

bool is_model_image(const std::string& mime) {
  return mime == "image/png" || mime == "image/jpeg" || mime == "image/gif" || mime == "image/webp";
}

ChatContent file_as_text(const std::string& filename, const std::string& text) {
  return ChatContent{ChatContent::Kind::Text,
                     "Attached file " + filename + ":\n```\n" + text + "\n```", "", ""};
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Takes the standard alphabet with at most two "=" at the end, so "SGk=" passes and "SGk===" does
// not. An empty payload passes, as an empty file gives one.
bool is_base64(std::string_view text) {
  auto end = text.find_last_not_of('=');
  std::string_view body =
      end == std::string_view::npos ? std::string_view{} : text.substr(0, end + 1);
  if (text.size() - body.size() > 2) return false;
  return std::all_of(body.begin(), body.end(),
                     [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '/'; });
}

// The media type of a data URL as the interface sends a file it does not send as text: the
// page's file reader's "data:<type>;base64,<payload>", typed as the part is (or the part
// untyped). Any other url is the file's text, whatever it begins with.
std::optional<std::string> data_url_type(const std::string& url, const std::string& mime) {
  constexpr std::string_view kMarker = ";base64,";
  if (url.rfind("data:", 0) != 0) return std::nullopt;
  auto marker = url.find(kMarker);
  if (marker == std::string::npos) return std::nullopt;
  std::string type = lower(url.substr(5, marker - 5));
  // A type with parameters, such as "text/plain;charset=utf-8", is not what the page's reader
  // sends here, so such a url is kept as text.
  if (type.find_first_of(",; \t\r\n") != std::string::npos) return std::nullopt;
  if (!mime.empty() && type != lower(mime)) return std::nullopt;
  if (!is_base64(std::string_view(url).substr(marker + kMarker.size()))) return std::nullopt;
  return type;
}

// Chooses the form in which the model gets a file: images and PDFs keep their base64 payload, text
// types are decoded into a fenced block, and other types become a note that names the file.
// `value()` throws when a field is present but no string, a case `prompt_parts` refuses.
ChatContent file_content(const json& part) {
  std::string url = part.value("url", "");
  std::string filename = part.value("filename", "attachment");
  auto type = data_url_type(url, part.value("mime", ""));
  if (!type) return file_as_text(filename, url);  // the file's text itself
  std::string mime = *type;
  // The first comma is the one that ends the marker, since `data_url_type` refuses a type that
  // contains a comma.
  std::string payload = url.substr(url.find(',') + 1);
  if (is_model_image(mime)) return ChatContent{ChatContent::Kind::Image, "", mime, payload};
  if (mime == "application/pdf") {
    return ChatContent{ChatContent::Kind::Document, filename, mime, payload};
  }
  if (is_text_type(mime) || mime.empty()) return file_as_text(filename, base64_decode(payload));
  return ChatContent{ChatContent::Kind::Text,
                     "[The attachment " + filename + " (" + mime +
                         ") was not sent: the model cannot read this file type.]",
                     "", ""};
}

}  // namespace

// Takes the first line with visible text from the first text part that has one, and shortens it to
// 60 characters. Returns nullopt when no part has such text, for instance a prompt made of files
// alone.
std::optional<std::string> title_from_prompt(const json& parts) {
  constexpr std::size_t kLength = 60;  // characters, not bytes
  for (const auto& part : parts) {
    if (part.value("type", "") != "text") continue;
    auto field = part.find("text");
    if (field == part.end() || !field->is_string()) continue;
    // Read in place: a prompt may hold megabytes, of which the title takes a line's start.
    std::string_view text = field->get_ref<const std::string&>();
    auto start = text.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) continue;
    // Without a line break the search gives npos, and substr cuts the resulting huge length down
    // to the end of the text.
    std::string_view line = text.substr(start, text.find_first_of("\r\n", start) - start);
    line = line.substr(0, line.find_last_not_of(" \t") + 1);
    // The byte where the character after the first kLength starts; continuation bytes of
    // UTF-8 start none.
    std::size_t characters = 0;
    std::size_t end = std::string_view::npos;
    for (std::size_t at = 0; at < line.size(); ++at) {
      // "é" is the two bytes C3 A9; the second is skipped here, so it counts as one character and
      // the cut can't fall inside it.
      if ((static_cast<unsigned char>(line[at]) & 0xC0) == 0x80) continue;
      if (characters == kLength) {
        end = at;
        break;
      }
      ++characters;
    }
    // A line of exactly 60 characters ends up here too, whole and without an ellipsis.
    if (end == std::string_view::npos) return std::string(line);
    std::string cut(line.substr(0, end));
    // The last whole word, unless that leaves too little of the line.
    if (auto space = cut.find_last_of(" \t"); space != std::string::npos && space >= kLength / 2) {
      cut.erase(space);
    }
    cut.erase(cut.find_last_not_of(" \t,;:.-") + 1);
    return cut + "…";
  }
  return std::nullopt;
}

// Returns the parts, or a message about the first bad one. The messages are spelled out as
// std::string because a bare literal would fit both alternatives of the variant.
std::variant<json, std::string> prompt_parts(json parts) {
  if (!parts.is_array()) return std::string("parts must be a list");
  for (auto& part : parts) {
    if (!part.is_object() || !part.contains("type") || !part["type"].is_string()) {
      return std::string("every part needs a type");
    }
    std::string type = part["type"].get<std::string>();
    if (type == "text") {
      if (!part.contains("text") || !part["text"].is_string()) {
        return std::string("a text part needs its text");
      }
    } else if (type == "file") {
      for (const char* field : {"url", "mime", "filename"}) {
        if (part.contains(field) && !part[field].is_string()) {
          return std::string("a file part's ") + field + " must be a text";
        }
      }
      if (!part.contains("url")) return std::string("a file part needs its url");
    } else {
      return "unknown part type \"" + type + "\"";
    }
    // Replaces an id the sender may have set, so stored ids come from here.
    part["id"] = new_id("prt_");
  }
  return parts;
}

namespace {

using providers::ChatMessage;
using providers::ToolCall;

// Gives "" for a missing key and for a value that is no string, so stored parts of an odd shape
// don't throw here.
std::string text_of(const json& object, const char* key) {
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

ChatMessage user_message(const store::MessageRow& message) {
  ChatMessage out{"user", {}, {}, "", false};
  if (!message.parts.is_array()) return out;
  for (const auto& part : message.parts) {
    // Parts marked synthetic are left out of what the model sees, here and in `assistant_turns`.
    if (!part.is_object() || part.value("synthetic", false)) continue;
    std::string type = part.value("type", "");
    if (type == "text") {
      std::string text = text_of(part, "text");
      if (!text.empty()) out.content.push_back(ChatContent{ChatContent::Kind::Text, text, "", ""});
    } else if (type == "file") {
      out.content.push_back(file_content(part));
    }
  }
  return out;
}

// What a stored tool part told the model.
ChatMessage tool_result(const json& part, const std::string& call_id) {
  json state = part.value("state", json::object());
  std::string status = text_of(state, "status");
  // Whatever did not complete is flagged as an error, including a call that was still running when
  // it was stored.
  ChatMessage out{"tool", {}, {}, call_id, status != "completed"};
  std::string text;
  if (status == "completed") {
    text = state.contains("output") && state["output"].is_string()
               ? state["output"].get<std::string>()
               : std::string();
  } else if (status == "error") {
    text = text_of(state, "error");
  } else {
    text = "The tool did not finish.";
  }
  out.content.push_back(ChatContent{ChatContent::Kind::Text, text, "", ""});
  return out;
}

// One stored assistant message as model turns: text, then tool calls and their results.
void assistant_turns(const store::MessageRow& message, std::vector<ChatMessage>& out) {
  if (!message.parts.is_array()) return;
  ChatMessage turn{"assistant", {}, {}, "", false};
  std::vector<ChatMessage> results;
  // Emits the assistant turn before the results, because a result refers to a call that must come
  // first. Both are reset afterwards, as their contents were moved out.
  auto flush = [&] {
    if (!turn.content.empty() || !turn.tool_calls.empty()) out.push_back(std::move(turn));
    for (auto& result : results) out.push_back(std::move(result));
    turn = ChatMessage{"assistant", {}, {}, "", false};
    results.clear();
  };
  for (const auto& part : message.parts) {
    if (!part.is_object() || part.value("synthetic", false)) continue;
    std::string type = part.value("type", "");
    if (type == "text") {
      std::string text = text_of(part, "text");
      if (text.empty()) continue;
      // Text after a tool call belongs to a later turn. Text A, tools 1 and 2, then text B become
      // an assistant turn with A and both calls, the two results, and an assistant turn with B.
      if (!turn.tool_calls.empty()) flush();
      turn.content.push_back(ChatContent{ChatContent::Kind::Text, text, "", ""});
    } else if (type == "tool") {
      std::string id = text_of(part, "callID");
      std::string name = text_of(part, "tool");
      // A result is matched to its call by this id, so a part without it, or without a tool name,
      // adds neither.
      if (id.empty() || name.empty()) continue;
      json state = part.value("state", json::object());
      json input = state.value("input", json::object());
      // The arguments travel as JSON text; input that is no object is sent as "{}".
      turn.tool_calls.push_back(ToolCall{id, name, input.is_object() ? input.dump() : "{}"});
      results.push_back(tool_result(part, id));
    }
  }
  flush();
}

}  // namespace

// Works in two passes: it expands each row into turns, then joins them. Rows with another role,
// and user messages left without content, add nothing.
std::vector<ChatMessage> conversation(const std::vector<store::MessageRow>& messages) {
  std::vector<ChatMessage> turns;
  for (const auto& message : messages) {
    if (message.role == "user") {
      auto chat = user_message(message);
      if (!chat.content.empty()) turns.push_back(std::move(chat));
    } else if (message.role == "assistant") {
      assistant_turns(message, turns);
    }
  }
  // Providers want the user first and no two plain turns of one side in a row.
  std::vector<ChatMessage> out;
  for (auto& turn : turns) {
    // Drops assistant and tool turns ahead of the first user turn.
    if (out.empty() && turn.role != "user") continue;
    // Two user turns in a row, as when the reply between them held nothing to send, become one.
    // Tool turns stay apart since each carries its own call id, and nothing is joined to a turn
    // with calls, whose results must follow it.
    bool joinable = !out.empty() && out.back().role == turn.role && turn.role != "tool" &&
                    out.back().tool_calls.empty();
    if (joinable) {
      for (auto& piece : turn.content) out.back().content.push_back(std::move(piece));
      for (auto& call : turn.tool_calls) out.back().tool_calls.push_back(std::move(call));
    } else {
      out.push_back(std::move(turn));
    }
  }
  return out;
}

// Estimates in bytes what a turn costs to send. A user turn holding just "Hello" counts 32 + 32 +
// 5 = 69; images and documents count with the length of their base64.
std::size_t sent_size(const ChatMessage& turn) {
  constexpr std::size_t kFraming = 32;  // the role, the keys and quotes around each piece
  std::size_t size = kFraming + turn.tool_call_id.size();
  for (const auto& piece : turn.content) {
    size += kFraming + piece.text.size() + piece.media_type.size() + piece.base64.size();
  }
  for (const auto& call : turn.tool_calls) {
    size += kFraming + call.id.size() + call.name.size() + call.arguments.size();
  }
  return size;
}

// Returns the index of the first turn to send, adding whole exchanges backwards while they fit.
// With exchanges of 100, 200 and 300 bytes, `newest` in the last and a budget of 550, 300 + 200
// fits but 600 does not, so the second exchange starts the history.
std::size_t first_sent_turn(const std::vector<ChatMessage>& conversation, std::size_t newest,
                            std::size_t budget) {
  if (conversation.empty()) return 0;
  std::size_t first = std::min(newest, conversation.size() - 1);
  // The newest exchange starts at the user turn at or before `newest`.
  while (first > 0 && conversation[first].role != "user") --first;
  // The newest exchange and all that follows it are counted but not held to the budget, so they
  // are sent even when they exceed it alone.
  std::size_t used = 0;
  for (std::size_t i = first; i < conversation.size(); ++i) used += sent_size(conversation[i]);
  while (first > 0) {
    std::size_t start = first - 1;
    std::size_t exchange = sent_size(conversation[start]);
    while (start > 0 && conversation[start].role != "user") {
      exchange += sent_size(conversation[--start]);
    }
    // Stopping at whole exchanges keeps the history starting with a user turn and keeps tool
    // results together with their calls.
    if (conversation[start].role != "user" || used + exchange > budget) break;
    used += exchange;
    first = start;
  }
  return first;
}

// Adds to a closing user turn instead of starting another, which keeps the rule of `conversation`
// that no two user turns stand in a row.
void add_user_text(std::vector<ChatMessage>& conversation, const std::string& text) {
  ChatContent piece{ChatContent::Kind::Text, text, "", ""};
  if (!conversation.empty() && conversation.back().role == "user") {
    conversation.back().content.push_back(std::move(piece));
  } else {
    conversation.push_back(ChatMessage{"user", {std::move(piece)}, {}, "", false});
  }
}

}  // namespace sidecar::agent
