/*
 * Builds the seven built-in tools once, when the source is made, and hands each caller its own
 * copy of the list, whose pointers share the same const tool objects.
 */
#include "agent/tools/files.hpp"

namespace sidecar::agent {
namespace {

class BuiltinTools final : public ToolSource {
 public:
  BuiltinTools()
      : tools_{tools::make_read_tool(),   tools::make_list_tool(),  tools::make_find_tool(),
               tools::make_search_tool(), tools::make_write_tool(), tools::make_edit_tool(),
               tools::make_run_tool()} {}
  std::vector<ToolPtr> tools() override { return tools_; }

 private:
  std::vector<ToolPtr> tools_;
};

}  // namespace

std::shared_ptr<ToolSource> builtin_tools() {
  return std::make_shared<BuiltinTools>();
}

}  // namespace sidecar::agent
