// The built-in tools and the file access they share.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "agent/tool.hpp"
#include "agent/tools/root.hpp"

namespace sidecar::agent::tools {

// A regular file's content (at most 8 MiB), or nullopt with `error` set.
std::optional<std::string> read_file(const Location& location, std::string& error);
// Replaces the file's content through a temporary file and a rename; an error text or nullopt.
std::optional<std::string> write_file(const Location& location, std::string_view content);

ToolPtr make_read_tool();
ToolPtr make_write_tool();
ToolPtr make_edit_tool();
ToolPtr make_list_tool();
ToolPtr make_find_tool();
ToolPtr make_search_tool();
ToolPtr make_run_tool();

}  // namespace sidecar::agent::tools
