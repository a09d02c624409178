/*
 * Turns the manager's list of server tools into tools the agent can call. The source builds new
 * wrappers at each request for the list, and a wrapper owns its tool's definition but borrows the
 * manager, which must outlive both. A call goes to the manager under the server's and tool's
 * unaltered names, since the name shown to the model cannot be turned back into them. The JSON
 * that comes back is then flattened to text for the model.
 */
#include "mcp/agent_tools.hpp"

#include <cctype>

namespace sidecar::mcp {
namespace {

constexpr std::chrono::milliseconds kCallLimit = std::chrono::minutes(5);
constexpr std::size_t kNameLimit = 64;

class McpTool final : public agent::Tool {
 public:
  McpTool(Manager& manager, mcp::Tool tool) : manager_(manager), tool_(std::move(tool)) {}

  std::string name() const override { return agent_tool_name(tool_.server, tool_.name); }
  std::string description() const override {
    // The name the model sees may be altered or cut, so the description carries the real ones, as
    // in: Finds notes. (tool "find" of the MCP server "notes")
    std::string origin = "(tool \"" + tool_.name + "\" of the MCP server \"" + tool_.server + "\")";
    return tool_.description.empty() ? origin : tool_.description + " " + origin;
  }
  json parameters() const override {
    if (tool_.input_schema.is_object()) return tool_.input_schema;
    // A tool without a usable schema is offered as one that takes an object with no declared
    // properties.
    return {{"type", "object"}, {"properties", json::object()}};
  }
  bool read_only() const override { return false; }

  asio::awaitable<agent::ToolResult> run(const json& input,
                                         const agent::ToolContext&) const override {
    // Input that is not an object is replaced by an empty one, so the server receives an object in
    // either case.
    json arguments = input.is_object() ? input : json::object();
    json result;
    try {
      result =
          co_await manager_.call_tool(tool_.server, tool_.name, std::move(arguments), kCallLimit);
    } catch (const Error& error) {
      // The failure becomes a tool result the model can read; exceptions of other types pass on to
      // the caller.
      co_return agent::tool_error(error.what());
    }
    bool failed = result.is_object() && result.value("isError", false);
    // A result marked isError keeps its text and differs only in the success flag, so the model
    // still learns the server's reason.
    co_return agent::ToolResult{!failed, result_text(result),
                                json{{"server", tool_.server}, {"tool", tool_.name}}};
  }

 private:
  Manager& manager_;
  mcp::Tool tool_;
};

class Source final : public agent::ToolSource {
 public:
  explicit Source(Manager& manager) : manager_(manager) {}

  std::vector<agent::ToolPtr> tools() override {
    std::vector<agent::ToolPtr> out;
    for (auto& tool : manager_.tools())
      out.push_back(std::make_shared<McpTool>(manager_, std::move(tool)));
    return out;
  }

 private:
  Manager& manager_;
};

}  // namespace

std::shared_ptr<agent::ToolSource> agent_tools(Manager& manager) {
  return std::make_shared<Source>(manager);
}

std::string agent_tool_name(const std::string& server, const std::string& tool) {
  std::string name = "mcp_" + server + "_" + tool;
  for (char& c : name) {
    // isalnum is undefined for negative values, hence the unsigned byte. Replacement goes byte by
    // byte: server "my.srv" with tool "read file" gives "mcp_my_srv_read_file".
    auto byte = static_cast<unsigned char>(c);
    if (!std::isalnum(byte) && c != '_' && c != '-') c = '_';
  }
  // Cut after the replacement, when each character is a single byte, so no multi-byte character is
  // split.
  if (name.size() > kNameLimit) name.resize(kNameLimit);
  return name;
}

namespace {

std::string text_of(const json& object, const char* key) {
  // A missing key and a value that is not a string both read as empty text.
  auto value = object.find(key);
  return value != object.end() && value->is_string() ? value->get<std::string>() : "";
}

// The bytes that a base64 text decodes to.
std::size_t decoded_size(const std::string& base64) {
  // Padding and trailing white space carry no data. "TWFu" gives 4 * 3 / 4 = 3 bytes; "TQ==" is
  // trimmed to 2 characters and gives 2 * 3 / 4 = 1 by integer division.
  std::size_t length = base64.size();
  while (length > 0 && (base64[length - 1] == '=' ||
                        std::isspace(static_cast<unsigned char>(base64[length - 1]))))
    --length;
  return length * 3 / 4;
}

// What the model learns of binary data it cannot read: its type and size.
std::string binary_note(const std::string& kind, const json& part, const char* data_key) {
  std::string type = text_of(part, "mimeType");
  return "[" + kind + (type.empty() ? "" : " " + type) + ", " +
         std::to_string(decoded_size(text_of(part, data_key))) + " bytes]";
}

std::string part_text(const json& part) {
  std::string type = text_of(part, "type");
  if (type == "text") return text_of(part, "text");
  if (type == "image" || type == "audio") return binary_note(type, part, "data");
  if (type == "resource_link") {
    std::string name = text_of(part, "name");
    return "[resource link" + (name.empty() ? "" : " \"" + name + "\"") + ": " +
           text_of(part, "uri") + "]";
  }
  if (type == "resource") {
    auto found = part.find("resource");
    if (found == part.end() || !found->is_object()) return "[resource]";
    const json& resource = *found;
    std::string head = "[resource " + text_of(resource, "uri") + "]";
    // Text wins when both forms are present; otherwise the note gives the blob's type and size
    // after the URI.
    if (resource.contains("text")) return head + "\n" + text_of(resource, "text");
    return head + " " + binary_note("blob", resource, "blob");
  }
  // A type not handled above is still named, so the model knows that something was there.
  return "[" + type + " content]";
}

}  // namespace

std::string result_text(const json& result) {
  std::string out;
  auto content = result.is_object() ? result.find("content") : result.end();
  if (result.is_object() && content != result.end() && content->is_array()) {
    for (const auto& part : *content) {
      if (!part.is_object()) continue;
      if (!out.empty()) out += "\n";
      out += part_text(part);
    }
  }
  // Used only when the content gave no text, so data sent in both forms is not repeated. An empty
  // content list with structuredContent {"n":1} gives {"n":1}.
  if (out.empty() && result.is_object() && result.contains("structuredContent"))
    out = result["structuredContent"].dump();
  return out;
}

}  // namespace sidecar::mcp
