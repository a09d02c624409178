// The messages dialect (Protocol::AnthropicMessages): the request's HTTP call and the decoder
// of its event stream.
#include <nlohmann/json.hpp>
#include <set>

#include "providers/dialects.hpp"

namespace sidecar::providers {
namespace {

using json = nlohmann::json;

// Keeps the order of the pieces. Any kind other than Text is sent inline as base64, and any kind
// other than Text or Image is labelled a document.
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
  // With exceptions turned off, malformed text yields a discarded value, which is not an object
  // and so ends as {} like an array or a number would.
  json parsed = json::parse(text.empty() ? "{}" : text, nullptr, false);
  return parsed.is_object() ? parsed : json::object();
}

// Anthropic takes tool results as blocks of a user turn, so adjacent tool results and user
// text join into one user message.
json anthropic_messages(const ChatRequest& request) {
  // An assistant turn with two calls, followed by two tool messages and a user text, becomes two
  // messages: the assistant's with two tool_use blocks, then one user message holding two
  // tool_result blocks and the text.
  json messages = json::array();
  auto append = [&messages](const std::string& role, json blocks) {
    // A message without content or calls is dropped here, so it does not separate two neighbours
    // of the same role.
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
    // Calls follow the text within the same message, and each id is what a later tool_result
    // refers to through its tool_use_id.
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

// Builds up a reply event by event: text goes straight to the caller's string, while tool calls
// collect in `tools_` under their block index until tool_calls() is asked for them. A tool block's
// start event has to come before its deltas, because it registers the index.
class AnthropicDecoder final : public ReplyDecoder {
 public:
  void on_event(const SseSplitter::Event& event, std::string& text) override {
    // Data that is not a JSON object is skipped without ending the stream or setting an error.
    json data = json::parse(event.data, nullptr, false);
    if (!data.is_object()) return;
    // The type inside the payload wins; the name of the stream event serves only when the payload
    // has none.
    std::string type = data.value("type", event.name);
    if (type == "content_block_delta") {
      auto delta = data.value("delta", json::object());
      std::string kind = text_at(delta, "type");
      if (kind == "text_delta") {
        text += text_at(delta, "text");
      } else if (kind == "input_json_delta") {
        auto index = integer_at(data, "index").value_or(0);
        // Argument JSON arrives in fragments that are parseable only once joined. Fragments for an
        // index that was not started as tool_use are dropped, so other kinds of block cannot
        // create a call.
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
          // An empty object is not stored, because deltas append to this text: a stored {}
          // followed by {"a":1} would give {}{"a":1}, which does not parse.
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
      // Set on this event alone, so a stream that breaks off earlier does not count as finished
      // through this decoder.
      finished = true;
    } else if (type == "error") {
      auto failure = data.value("error", json::object());
      // Without a readable message the whole event becomes the error text, so the failure still
      // carries its details.
      error = failure.is_object() && failure.contains("message") && failure["message"].is_string()
                  ? failure["message"].get<std::string>()
                  : data.dump();
    }
  }

  std::vector<ToolCall> tool_calls() const override { return tools_.calls(); }

 private:
  ToolCallAssembler tools_;
  std::set<std::int64_t> tool_blocks_;

  // Counts replace earlier ones rather than adding up, and absent fields keep their value. If
  // message_start reports input 25 and output 1, and message_delta reports output 15, the result
  // is input 25 and output 15.
  void read_usage(const json& used) {
    if (auto v = integer_at(used, "input_tokens")) usage.input = v;
    if (auto v = integer_at(used, "output_tokens")) usage.output = v;
    if (auto v = integer_at(used, "cache_read_input_tokens")) usage.cache_read = v;
    if (auto v = integer_at(used, "cache_creation_input_tokens")) usage.cache_write = v;
  }
};

}  // namespace

HttpCall anthropic_call(const ChatRequest& request) {
  json body = {{"model", request.model},
               {"max_tokens", 8192},
               {"messages", anthropic_messages(request)},
               {"stream", true}};
  json system = json::array();
  for (const auto& block : request.system) {
    // Empty blocks are left out, and if none remain the `system` field is omitted altogether;
    // `tools` is likewise sent only when there are some.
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
  // An API key takes precedence over a sign-in token, and the two use different headers. With
  // neither, the request goes out without credentials.
  if (request.provider.api_key) {
    call.headers.push_back("x-api-key: " + *request.provider.api_key);
  } else if (request.provider.access_token) {
    call.headers.push_back("Authorization: Bearer " + *request.provider.access_token);
  }
  // The replace handler substitutes invalid UTF-8, which tool output may contain; the default
  // handler would throw and lose the request.
  call.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
  return call;
}

std::unique_ptr<ReplyDecoder> anthropic_decoder() {
  return std::make_unique<AnthropicDecoder>();
}

}  // namespace sidecar::providers
