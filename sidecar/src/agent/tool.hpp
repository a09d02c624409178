// What the agent can call. Every tool states its input as a JSON schema and whether it only
// reads (the tools "plan" offers); a ToolSource hands a set of tools to the engine, which asks
// it again before every model turn, so a source whose tools come and go (connected MCP
// servers) is registered once with Engine::add_tools.
#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace sidecar::agent {

using json = nlohmann::json;

struct ToolResult {
  bool ok = true;
  std::string output;              // what the model reads
  json metadata = json::object();  // shown with the tool part, not sent to the model
};

// Thrown by a tool for input it cannot use; the engine answers the model with the message.
struct BadInput {
  std::string message;
};

inline ToolResult tool_error(std::string message) {
  return ToolResult{false, std::move(message), json::object()};
}

struct ToolContext {
  std::string directory;  // the session's stored directory
  std::string session_id;
  std::vector<std::string> secrets;  // known secrets to scrub from what the tool shows
  // Set when the run is aborted; work that cannot be cancelled otherwise checks it.
  std::shared_ptr<const std::atomic<bool>> stop;
};

class Tool {
 public:
  virtual ~Tool() = default;
  virtual std::string name() const = 0;
  virtual std::string description() const = 0;
  virtual json parameters() const = 0;
  virtual bool read_only() const = 0;
  // A terminal cancellation (an abort) must end the work promptly.
  virtual boost::asio::awaitable<ToolResult> run(const json& input,
                                                 const ToolContext& context) const = 0;
};

using ToolPtr = std::shared_ptr<const Tool>;

class ToolSource {
 public:
  virtual ~ToolSource() = default;
  // The tools on offer now; called from any thread.
  virtual std::vector<ToolPtr> tools() = 0;
};

// The built-in tools: read, list, find, search, write, edit and run.
std::shared_ptr<ToolSource> builtin_tools();

}  // namespace sidecar::agent
