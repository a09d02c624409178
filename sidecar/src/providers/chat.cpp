#include "providers/chat.hpp"

#include <memory>

namespace sidecar::providers {
namespace {

using json = nlohmann::json;

std::optional<std::int64_t> integer_at(const json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto found = object.find(key);
  if (found == object.end() || !found->is_number()) return std::nullopt;
  return found->get<std::int64_t>();
}

json openai_content(const std::vector<ChatContent>& content) {
  if (content.size() == 1 && content.front().kind == ChatContent::Kind::Text) {
    return content.front().text;
  }
  json parts = json::array();
  for (const auto& piece : content) {
    if (piece.kind == ChatContent::Kind::Text) {
      parts.push_back({{"type", "text"}, {"text", piece.text}});
    } else if (piece.kind == ChatContent::Kind::Image) {
      parts.push_back(
          {{"type", "image_url"},
           {"image_url", {{"url", "data:" + piece.media_type + ";base64," + piece.base64}}}});
    } else {
      parts.push_back({{"type", "file"},
                       {"file",
                        {{"filename", piece.text},
                         {"file_data", "data:" + piece.media_type + ";base64," + piece.base64}}}});
    }
  }
  return parts;
}

json anthropic_content(const std::vector<ChatContent>& content) {
  json parts = json::array();
  for (const auto& piece : content) {
    if (piece.kind == ChatContent::Kind::Text) {
      parts.push_back({{"type", "text"}, {"text", piece.text}});
    } else {
      parts.push_back(
          {{"type", piece.kind == ChatContent::Kind::Image ? "image" : "document"},
           {"source",
            {{"type", "base64"}, {"media_type", piece.media_type}, {"data", piece.base64}}}});
    }
  }
  return parts;
}

HttpCall openai_call(const ChatRequest& request) {
  json messages = json::array();
  if (!request.system.empty())
    messages.push_back({{"role", "system"}, {"content", request.system}});
  for (const auto& message : request.messages) {
    messages.push_back({{"role", message.role}, {"content", openai_content(message.content)}});
  }
  json body = {{"model", request.model}, {"messages", std::move(messages)}, {"stream", true}};
  if (request.provider.def->reports_stream_usage)
    body["stream_options"] = {{"include_usage", true}};
  HttpCall call;
  call.url = request.provider.base_url + "/chat/completions";
  call.headers = {"Content-Type: application/json", "Accept: text/event-stream"};
  if (request.provider.api_key) {
    call.headers.push_back("Authorization: Bearer " + *request.provider.api_key);
  } else if (request.provider.access_token) {
    call.headers.push_back("Authorization: Bearer " + *request.provider.access_token);
  }
  call.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
  return call;
}

HttpCall anthropic_call(const ChatRequest& request) {
  json messages = json::array();
  for (const auto& message : request.messages) {
    messages.push_back({{"role", message.role}, {"content", anthropic_content(message.content)}});
  }
  json body = {{"model", request.model},
               {"max_tokens", 8192},
               {"messages", std::move(messages)},
               {"stream", true}};
  if (!request.system.empty()) body["system"] = request.system;
  HttpCall call;
  call.url = request.provider.base_url + "/messages";
  call.headers = {"Content-Type: application/json", "Accept: text/event-stream",
                  "anthropic-version: 2023-06-01"};
  if (request.provider.api_key) {
    call.headers.push_back("x-api-key: " + *request.provider.api_key);
  } else if (request.provider.access_token) {
    call.headers.push_back("Authorization: Bearer " + *request.provider.access_token);
  }
  call.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
  return call;
}

class OpenAiDecoder final : public ReplyDecoder {
 public:
  void on_event(const SseSplitter::Event& event, std::string& text) override {
    if (event.data == "[DONE]") {
      finished = true;
      return;
    }
    json chunk = json::parse(event.data, nullptr, false);
    if (!chunk.is_object()) return;
    if (auto failure = chunk.find("error"); failure != chunk.end()) {
      error =
          failure->is_object() && failure->contains("message") && (*failure)["message"].is_string()
              ? (*failure)["message"].get<std::string>()
              : failure->dump();
      return;
    }
    if (auto choices = chunk.find("choices"); choices != chunk.end() && choices->is_array()) {
      for (const auto& choice : *choices) {
        if (!choice.is_object()) continue;
        auto delta = choice.find("delta");
        if (delta == choice.end() || !delta->is_object()) continue;
        auto content = delta->find("content");
        if (content != delta->end() && content->is_string()) text += content->get<std::string>();
      }
    }
    if (auto used = chunk.find("usage"); used != chunk.end() && used->is_object()) {
      usage.input = integer_at(*used, "prompt_tokens");
      usage.output = integer_at(*used, "completion_tokens");
      if (auto details = used->find("prompt_tokens_details"); details != used->end()) {
        usage.cache_read = integer_at(*details, "cached_tokens");
      }
      if (auto details = used->find("completion_tokens_details"); details != used->end()) {
        usage.reasoning = integer_at(*details, "reasoning_tokens");
      }
      if (auto cost = used->find("cost"); cost != used->end() && cost->is_number()) {
        usage.cost = cost->get<double>();
      }
    }
  }
};

class AnthropicDecoder final : public ReplyDecoder {
 public:
  void on_event(const SseSplitter::Event& event, std::string& text) override {
    json data = json::parse(event.data, nullptr, false);
    if (!data.is_object()) return;
    std::string type = data.value("type", event.name);
    if (type == "content_block_delta") {
      auto delta = data.find("delta");
      if (delta != data.end() && delta->is_object() && delta->value("type", "") == "text_delta" &&
          delta->contains("text") && (*delta)["text"].is_string()) {
        text += (*delta)["text"].get<std::string>();
      }
    } else if (type == "message_start") {
      if (auto message = data.find("message"); message != data.end() && message->is_object()) {
        read_usage(message->value("usage", json::object()));
      }
    } else if (type == "message_delta") {
      read_usage(data.value("usage", json::object()));
    } else if (type == "message_stop") {
      finished = true;
    } else if (type == "error") {
      auto failure = data.value("error", json::object());
      error = failure.is_object() && failure.contains("message") && failure["message"].is_string()
                  ? failure["message"].get<std::string>()
                  : data.dump();
    }
  }

 private:
  void read_usage(const json& used) {
    if (auto v = integer_at(used, "input_tokens")) usage.input = v;
    if (auto v = integer_at(used, "output_tokens")) usage.output = v;
    if (auto v = integer_at(used, "cache_read_input_tokens")) usage.cache_read = v;
    if (auto v = integer_at(used, "cache_creation_input_tokens")) usage.cache_write = v;
  }
};

}  // namespace

HttpCall build_call(const ChatRequest& request) {
  return request.provider.def->protocol == Protocol::AnthropicMessages ? anthropic_call(request)
                                                                       : openai_call(request);
}

json Usage::tokens_json() const {
  auto value = [](const std::optional<std::int64_t>& v) { return v.value_or(0); };
  return {{"input", value(input)},
          {"output", value(output)},
          {"reasoning", value(reasoning)},
          {"cache", {{"read", value(cache_read)}, {"write", value(cache_write)}}}};
}

void SseSplitter::end_line(std::vector<Event>& out) {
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
      if (has_data_) data_ += '\n';
      data_ += value;
      has_data_ = true;
    } else if (field == "event") {
      name_ = value;
    }
  }
  line_.clear();
}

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
  if (protocol == Protocol::AnthropicMessages) return std::make_unique<AnthropicDecoder>();
  return std::make_unique<OpenAiDecoder>();
}

std::string provider_error_message(long status, std::string_view body) {
  json parsed = json::parse(body, nullptr, false);
  std::string detail;
  if (parsed.is_object()) {
    const json* failure = &parsed;
    if (auto inner = parsed.find("error"); inner != parsed.end()) {
      if (inner->is_string()) detail = inner->get<std::string>();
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
