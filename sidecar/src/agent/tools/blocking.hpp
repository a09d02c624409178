// A tool whose work blocks (file system walks and reads): it runs on the tools' worker
// threads, so the run's own thread stays free to hear an abort, and checks `stopped` in its
// loops so that the abort ends it promptly.
#pragma once

#include "agent/tool.hpp"

namespace sidecar::agent::tools {

class BlockingTool : public Tool {
 public:
  boost::asio::awaitable<ToolResult> run(const json& input, const ToolContext& context) const final;

 protected:
  virtual ToolResult work(const json& input, const ToolContext& context) const = 0;
};

inline bool stopped(const ToolContext& context) {
  return context.stop && context.stop->load();
}

}  // namespace sidecar::agent::tools
