// The task runner's road to the agent engine.
#pragma once

#include "tasks/runner.hpp"

namespace sidecar::tasks {

// Stands in until the sidecar has an agent engine: every task fails and says why.
class UnavailableEngine final : public TaskEngine {
 public:
  boost::asio::awaitable<EngineOutcome> run(const EngineRequest&) override {
    co_return EngineOutcome{"The agent engine is not available in this build of the sidecar",
                            std::nullopt, std::nullopt};
  }
};

}  // namespace sidecar::tasks
