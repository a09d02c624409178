/*
 * Picks the HTTP call and the reply decoder for a provider's protocol and holds the parsing that
 * both protocols share. SseSplitter cuts a reply's bytes into events, which a decoder turns into
 * text, tool calls and usage. build_call and make_decoder branch on the same Protocol, so the
 * decoder must be made for the protocol of the provider that was called.
 */
#include "providers/chat.hpp"

#include "providers/dialects.hpp"

namespace sidecar::providers {

using json = nlohmann::json;

// A fraction is cut, not refused: 12.7 is read as 12.
std::optional<std::int64_t> integer_at(const json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto found = object.find(key);
  if (found == object.end() || !found->is_number()) return std::nullopt;
  return found->get<std::int64_t>();
}

std::string text_at(const json& object, const char* key) {
  if (!object.is_object()) return {};
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::string tool_result_text(const ChatMessage& message) {
  std::string text;
  for (const auto& piece : message.content) {
    if (piece.kind == ChatContent::Kind::Text) text += piece.text;
  }
  return text;
}

HttpCall build_call(const ChatRequest& request) {
  return request.provider.def->protocol == Protocol::AnthropicMessages ? anthropic_call(request)
                                                                       : openai_call(request);
}

Usage& Usage::operator+=(const Usage& other) {
  auto add = [](std::optional<std::int64_t>& to, const std::optional<std::int64_t>& from) {
    if (from) to = to.value_or(0) + *from;
  };
  add(input, other.input);
  add(output, other.output);
  add(reasoning, other.reasoning);
  add(cache_read, other.cache_read);
  add(cache_write, other.cache_write);
  if (other.cost) cost = cost.value_or(0) + *other.cost;
  return *this;
}

// Absent counts are written as 0, and the cost is left out.
json Usage::tokens_json() const {
  auto value = [](const std::optional<std::int64_t>& v) { return v.value_or(0); };
  return {{"input", value(input)},
          {"output", value(output)},
          {"reasoning", value(reasoning)},
          {"cache", {{"read", value(cache_read)}, {"write", value(cache_write)}}}};
}

void SseSplitter::end_line(std::vector<Event>& out) {
  // A blank line closes an event. One without a data line is dropped, and its name does not carry
  // over to the next.
  if (line_.empty()) {
    if (has_data_) out.push_back(Event{name_.empty() ? "message" : name_, data_});
    name_.clear();
    data_.clear();
    has_data_ = false;
    return;
  }
  if (line_[0] != ':') {
    auto colon = line_.find(':');
    std::string field = line_.substr(0, colon);
    std::string value = colon == std::string::npos ? std::string() : line_.substr(colon + 1);
    if (!value.empty() && value[0] == ' ') value.erase(0, 1);
    if (field == "data") {
      // Data lines of one event are joined by a newline: "data: a" then "data: b" give "a\nb".
      if (has_data_) data_ += '\n';
      data_ += value;
      has_data_ = true;
    } else if (field == "event") {
      name_ = value;
    }
  }
  line_.clear();
}

// Input may be cut anywhere: the unfinished line and event wait in the members for the next call.
// In "\r\n" the "\r" ends the line and the "\n" is passed over; taken as a second line end it
// would be a blank line and close the event too early.
std::vector<SseSplitter::Event> SseSplitter::feed(std::string_view bytes) {
  std::vector<Event> out;
  for (char c : bytes) {
    if (c == '\n') {
      if (!last_was_cr_) end_line(out);
      last_was_cr_ = false;
    } else if (c == '\r') {
      end_line(out);
      last_was_cr_ = true;
    } else {
      last_was_cr_ = false;
      line_ += c;
    }
  }
  return out;
}

std::unique_ptr<ReplyDecoder> make_decoder(Protocol protocol) {
  if (protocol == Protocol::AnthropicMessages) return anthropic_decoder();
  return openai_decoder();
}

std::string provider_error_message(long status, std::string_view body) {
  // Parsing without exceptions lets a plain text or HTML body fall through to the raw text below.
  json parsed = json::parse(body, nullptr, false);
  std::string detail;
  if (parsed.is_object()) {
    const json* failure = &parsed;
    if (auto inner = parsed.find("error"); inner != parsed.end()) {
      if (inner->is_string()) detail = inner->get<std::string>();
      // An error object without a message leaves `detail` empty, so the start of the body is shown
      // instead.
      failure = &*inner;
    }
    if (detail.empty() && failure->is_object() && failure->contains("message") &&
        (*failure)["message"].is_string()) {
      detail = (*failure)["message"].get<std::string>();
    }
  }
  if (detail.empty()) {
    detail = std::string(body.substr(0, 500));
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
  }
  std::string message = "the provider answered HTTP " + std::to_string(status);
  if (!detail.empty()) message += ": " + detail;
  return message;
}

}  // namespace sidecar::providers
