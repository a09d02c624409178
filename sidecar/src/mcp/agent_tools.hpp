// The tools of connected MCP servers in the agent's tool set: one tool per server tool, called
// through the manager. They change the outside world as far as anyone knows, so the reading
// mode ("plan") does not offer them.
#pragma once

#include <memory>
#include <string>

#include "agent/tool.hpp"
#include "mcp/manager.hpp"

namespace sidecar::mcp {

// Registered once with Engine::add_tools; it asks the manager anew at every model turn.
std::shared_ptr<agent::ToolSource> agent_tools(Manager& manager);

// The tool's name for the model: "mcp_<server>_<tool>", with every character that a
// provider does not take in a tool name as "_", at most 64 characters.
std::string agent_tool_name(const std::string& server, const std::string& tool);

// The text of a tools/call result, one part per line: text parts and embedded resources' text
// whole, resource links by name and URI, images, audio and blobs by their type and size.
std::string result_text(const json& result);

}  // namespace sidecar::mcp
