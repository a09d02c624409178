#include "providers/chat.hpp"

#include <map>
#include <memory>
#include <set>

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

// Tool arguments go to Anthropic as an object; a text that is not one becomes {}.
json arguments_object(const std::string& text) {
  json parsed = json::parse(text.empty() ? "{}" : text, nullptr, false);
  return parsed.is_object() ? parsed : json::object();
}

std::string tool_result_text(const ChatMessage& message) {
  std::string text;
  for (const auto& piece : message.content) {
    if (piece.kind == ChatContent::Kind::Text) text += piece.text;
  }
  return text;
}

json openai_messages(const ChatRequest& request) {
  json messages = json::array();
  for (const auto& block : request.system) {
    if (!block.empty()) messages.push_back({{"role", "system"}, {"content", block}});
  }
  for (const auto& message : request.messages) {
    if (message.role == "tool") {
      messages.push_back({{"role", "tool"},
                          {"tool_call_id", message.tool_call_id},
                          {"content", tool_result_text(message)}});
      continue;
    }
    json entry = {{"role", message.role}};
    if (message.tool_calls.empty()) {
      entry["content"] = openai_content(message.content);
    } else {
      entry["content"] = message.content.empty() ? json() : openai_content(message.content);
      json calls = json::array();
      for (const auto& call : message.tool_calls) {
        calls.push_back({{"id", call.id},
                         {"type", "function"},
                         {"function",
                          {{"name", call.name},
                           {"arguments", call.arguments.empty() ? "{}" : call.arguments}}}});
      }
      entry["tool_calls"] = std::move(calls);
    }
    messages.push_back(std::move(entry));
  }
  return messages;
}

HttpCall openai_call(const ChatRequest& request) {
  json body = {{"model", request.model}, {"messages", openai_messages(request)}, {"stream", true}};
  if (!request.tools.empty()) {
    json tools = json::array();
    for (const auto& tool : request.tools) {
      tools.push_back({{"type", "function"},
                       {"function",
                        {{"name", tool.name},
                         {"description", tool.description},
                         {"parameters", tool.parameters}}}});
    }
    body["tools"] = std::move(tools);
  }
  if (request.provider.def->reports_stream_usage)
    body["stream_options"] = {{"include_usage", true}};
  HttpCall call;
  call.url = request.provider.base_url + "/chat/completions";
  call.headers = {"Content-Type: application/json", "Accept: text/event-stream"};
  if (request.provider.api_key)
    call.headers.push_back("Authorization: Bearer " + *request.provider.api_key);
  call.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
  return call;
}

// Anthropic takes tool results as blocks of a user turn, so adjacent tool results and user
// text join into one user message.
json anthropic_messages(const ChatRequest& request) {
  json messages = json::array();
  auto append = [&messages](const std::string& role, json blocks) {
    if (blocks.empty()) return;
    if (!messages.empty() && messages.back()["role"] == role) {
      for (auto& block : blocks) messages.back()["content"].push_back(std::move(block));
    } else {
      messages.push_back({{"role", role}, {"content", std::move(blocks)}});
    }
  };
  for (const auto& message : request.messages) {
    if (message.role == "tool") {
      json block = {{"type", "tool_result"},
                    {"tool_use_id", message.tool_call_id},
                    {"content", tool_result_text(message)}};
      if (message.is_error) block["is_error"] = true;
      append("user", json::array({std::move(block)}));
      continue;
    }
    json blocks = anthropic_content(message.content);
    for (const auto& call : message.tool_calls) {
      blocks.push_back({{"type", "tool_use"},
                        {"id", call.id},
                        {"name", call.name},
                        {"input", arguments_object(call.arguments)}});
    }
    append(message.role, std::move(blocks));
  }
  return messages;
}

HttpCall anthropic_call(const ChatRequest& request) {
  json body = {{"model", request.model},
               {"max_tokens", 8192},
               {"messages", anthropic_messages(request)},
               {"stream", true}};
  json system = json::array();
  for (const auto& block : request.system) {
    if (!block.empty()) system.push_back({{"type", "text"}, {"text", block}});
  }
  if (!system.empty()) body["system"] = std::move(system);
  if (!request.tools.empty()) {
    json tools = json::array();
    for (const auto& tool : request.tools) {
      tools.push_back({{"name", tool.name},
                       {"description", tool.description},
                       {"input_schema", tool.parameters}});
    }
    body["tools"] = std::move(tools);
  }
  HttpCall call;
  call.url = request.provider.base_url + "/messages";
  call.headers = {"Content-Type: application/json", "Accept: text/event-stream",
                  "anthropic-version: 2023-06-01"};
  if (request.provider.api_key) call.headers.push_back("x-api-key: " + *request.provider.api_key);
  call.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
  return call;
}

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

std::string text_at(const json& object, const char* key) {
  if (!object.is_object()) return {};
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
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
        auto calls = delta->find("tool_calls");
        if (calls == delta->end() || !calls->is_array()) continue;
        for (const auto& piece : *calls) {
          if (!piece.is_object()) continue;
          auto index = integer_at(piece, "index").value_or(0);
          ToolCall& call = tools_.at(index);
          if (auto id = text_at(piece, "id"); !id.empty()) call.id = id;
          auto function = piece.value("function", json::object());
          call.name += text_at(function, "name");
          call.arguments += text_at(function, "arguments");
        }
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

  std::vector<ToolCall> tool_calls() const override { return tools_.calls(); }

 private:
  ToolCallAssembler tools_;
};

class AnthropicDecoder final : public ReplyDecoder {
 public:
  void on_event(const SseSplitter::Event& event, std::string& text) override {
    json data = json::parse(event.data, nullptr, false);
    if (!data.is_object()) return;
    std::string type = data.value("type", event.name);
    if (type == "content_block_delta") {
      auto delta = data.value("delta", json::object());
      std::string kind = text_at(delta, "type");
      if (kind == "text_delta") {
        text += text_at(delta, "text");
      } else if (kind == "input_json_delta") {
        auto index = integer_at(data, "index").value_or(0);
        if (tool_blocks_.count(index)) tools_.at(index).arguments += text_at(delta, "partial_json");
      }
    } else if (type == "content_block_start") {
      auto block = data.value("content_block", json::object());
      if (text_at(block, "type") == "tool_use") {
        auto index = integer_at(data, "index").value_or(0);
        tool_blocks_.insert(index);
        ToolCall& call = tools_.at(index);
        call.id = text_at(block, "id");
        call.name = text_at(block, "name");
        // Input may come whole in the start block instead of as deltas.
        if (auto input = block.find("input");
            input != block.end() && input->is_object() && !input->empty()) {
          call.arguments = input->dump();
        }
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

  std::vector<ToolCall> tool_calls() const override { return tools_.calls(); }

 private:
  ToolCallAssembler tools_;
  std::set<std::int64_t> tool_blocks_;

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
