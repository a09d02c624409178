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

// Set by end_blocking_work: the sidecar is stopping.
bool blocking_work_ending();

inline bool stopped(const ToolContext& context) {
  return blocking_work_ending() || (context.stop && context.stop->load());
}

// Ends the worker threads once the event loop has stopped and before it is destroyed: work
// under way stops at its next check, and queued work is dropped.
void end_blocking_work();

}  // namespace sidecar::agent::tools
