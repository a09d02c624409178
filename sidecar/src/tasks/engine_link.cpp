/*
 * Carries one task into the agent engine and brings its result back as an EngineOutcome. run
 * builds the request, waits for the engine, then looks the reply up in the repository to learn
 * which model wrote it.
 */
#include "tasks/engine_link.hpp"

namespace sidecar::tasks {

namespace {

// "{provider}/{model}" of the stored reply, when it names both.
std::optional<std::string> answered_by(store::Repository& repository, const std::string& session_id,
                                       const std::string& message_id) {
  for (const auto& message : repository.messages(session_id)) {
    if (message.id != message_id) continue;
    auto model = message.info.find("model");
    if (model == message.info.end() || !model->is_object()) return std::nullopt;
    std::string provider = model->value("providerID", "");
    std::string name = model->value("modelID", "");
    if (provider.empty() || name.empty()) return std::nullopt;
    return provider + "/" + name;
  }
  return std::nullopt;
}

}  // namespace

boost::asio::awaitable<EngineOutcome> AgentEngineLink::run(const EngineRequest& request) {
  agent::RunRequest run;
  run.session_id = request.session_id;
  // Both names or none: with just one given, the model is left unset.
  if (request.provider && request.model) {
    run.model = {{"providerID", *request.provider}, {"modelID", *request.model}};
  }
  run.parts = agent::json::array({{{"type", "text"}, {"text", request.description}}});
  agent::QuietSink sink;
  agent::RunResult result = co_await engine_.run(std::move(run), sink);

  EngineOutcome outcome;
  // A refused run returns early, with neither cost nor model.
  if (result.refused) {
    outcome.error = result.refused->message;
    co_return outcome;
  }
  // A failed run carries on past this point, so its cost and model are reported beside the error.
  if (result.error.is_object()) {
    // The engine's message is already free of secrets.
    outcome.error = result.error.value("message", std::string("The agent run failed"));
  }
  outcome.cost = result.cost;
  outcome.model = answered_by(repository_, result.session_id, result.message_id);
  co_return outcome;
}

}  // namespace sidecar::tasks
