// The task runner's road to the agent engine: a task's description is the prompt of one run
// in the task's own session; nothing listens to the run while it goes.
#pragma once

#include "agent/engine.hpp"
#include "store/repository.hpp"
#include "tasks/runner.hpp"

namespace sidecar::tasks {

class AgentEngineLink final : public TaskEngine {
 public:
  AgentEngineLink(agent::Engine& engine, store::Repository& repository)
      : engine_(engine), repository_(repository) {}

  boost::asio::awaitable<EngineOutcome> run(const EngineRequest& request) override;

 private:
  agent::Engine& engine_;
  store::Repository& repository_;
};

}  // namespace sidecar::tasks
