// The chat completions dialect (Protocol::OpenAiChat): the request's HTTP call and the decoder
// of its event stream.
#include <nlohmann/json.hpp>

#include "providers/dialects.hpp"

namespace sidecar::providers {
namespace {

using json = nlohmann::json;

// A single text piece becomes a plain string; anything else becomes an array of typed parts, which
// is empty for empty content.
json openai_content(const std::vector<ChatContent>& content) {
  if (content.size() == 1 && content.front().kind == ChatContent::Kind::Text) {
    return content.front().text;
  }
  json parts = json::array();
  for (const auto& piece : content) {
    if (piece.kind == ChatContent::Kind::Text) {
      parts.push_back({{"type", "text"}, {"text", piece.text}});
    } else if (piece.kind == ChatContent::Kind::Image) {
      // Images travel inside the request as a data URL, such as "data:image/png;base64,..." for
      // media type image/png.
      parts.push_back(
          {{"type", "image_url"},
           {"image_url", {{"url", "data:" + piece.media_type + ";base64," + piece.base64}}}});
    } else {
      // For a file, the piece's `text` holds the file name, not content.
      parts.push_back({{"type", "file"},
                       {"file",
                        {{"filename", piece.text},
                         {"file_data", "data:" + piece.media_type + ";base64," + piece.base64}}}});
    }
  }
  return parts;
}

// System blocks come first, each as its own message, then the conversation in its order.
json openai_messages(const ChatRequest& request) {
  json messages = json::array();
  for (const auto& block : request.system) {
    if (!block.empty()) messages.push_back({{"role", "system"}, {"content", block}});
  }
  for (const auto& message : request.messages) {
    // A tool result is sent as flat text and carries the id of the call it answers.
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
      // A message that only calls tools gets null as its content rather than an empty array.
      entry["content"] = message.content.empty() ? json() : openai_content(message.content);
      json calls = json::array();
      for (const auto& call : message.tool_calls) {
        // The arguments are JSON held in a string, so a call without any sends "{}", which still
        // parses as an object.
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

// Takes the reply event by event: text is appended to the caller's string at once, while tool
// calls, usage and errors gather in the decoder until they are read.
class OpenAiDecoder final : public ReplyDecoder {
 public:
  void on_event(const SseSplitter::Event& event, std::string& text) override {
    // The end marker is not JSON, so it has to be recognised before parsing.
    if (event.data == "[DONE]") {
      finished = true;
      return;
    }
    // An event that is not a JSON object is skipped and the stream goes on.
    json chunk = json::parse(event.data, nullptr, false);
    if (!chunk.is_object()) return;
    // The error's own message is preferred; an error of another shape is kept as its JSON text.
    // Nothing else in such a chunk is read.
    if (auto failure = chunk.find("error"); failure != chunk.end()) {
      error =
          failure->is_object() && failure->contains("message") && (*failure)["message"].is_string()
              ? (*failure)["message"].get<std::string>()
              : failure->dump();
      return;
    }
    // The skips below leave only the current choice or piece, so usage in the same chunk, or in
    // one with an empty choices array, is still read.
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
          // Pieces of one call share an index, and a piece without one counts as index 0.
          auto index = integer_at(piece, "index").value_or(0);
          ToolCall& call = tools_.at(index);
          // The id replaces the earlier one, while name and arguments are joined in order of
          // arrival: the pieces {"a": and 1} make {"a":1}.
          if (auto id = text_at(piece, "id"); !id.empty()) call.id = id;
          auto function = piece.value("function", json::object());
          call.name += text_at(function, "name");
          call.arguments += text_at(function, "arguments");
        }
      }
    }
    // Each usage object overwrites the counts of an earlier one; they are not added up.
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

}  // namespace

HttpCall openai_call(const ChatRequest& request) {
  json body = {{"model", request.model}, {"messages", openai_messages(request)}, {"stream", true}};
  // The key is left out altogether when there are no tools, instead of sending an empty array.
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
  // Usage is requested only from providers whose definition says they report it in a stream.
  if (request.provider.def->reports_stream_usage)
    body["stream_options"] = {{"include_usage", true}};
  HttpCall call;
  call.url = request.provider.base_url + "/chat/completions";
  call.headers = {"Content-Type: application/json", "Accept: text/event-stream"};
  // An API key goes before an access token; with neither, no Authorization header is sent.
  if (request.provider.api_key) {
    call.headers.push_back("Authorization: Bearer " + *request.provider.api_key);
  } else if (request.provider.access_token) {
    call.headers.push_back("Authorization: Bearer " + *request.provider.access_token);
  }
  // With the default handler, invalid UTF-8 in a message or tool text would make dump throw; here
  // such bytes become the replacement character.
  call.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
  return call;
}

// A decoder carries the state of one reply, so every reply needs a new one.
std::unique_ptr<ReplyDecoder> openai_decoder() {
  return std::make_unique<OpenAiDecoder>();
}

}  // namespace sidecar::providers
