/*
 * Answers one chat message with one engine run. For each turn the callable picks a provider and
 * model, finds or makes the chat's session, runs the engine and returns its text; whatever goes
 * wrong is thrown as a runtime_error whose text says why. The chat-to-session map lives in memory
 * only, so after a restart a chat begins a new session.
 */
#include "telegram/agent_reply.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "providers/catalog.hpp"

namespace sidecar::telegram {
namespace {

using json = nlohmann::json;

// The chats' sessions, shared by the responder's copies.
struct Sessions {
  std::mutex mutex;
  std::map<std::string, std::string> by_chat;
};

// Holds references, so the repository, the engine and the discovery must outlive it.
struct Reply {
  store::Repository& repository;
  agent::Engine& engine;
  providers::ModelDiscovery& discovery;
  std::string directory;
  std::shared_ptr<Sessions> sessions;

  // {providerID, modelID}: the chosen ones, else the first connected provider; a model the
  // provider reports when none was chosen.
  asio::awaitable<json> model(const Turn& turn) const {
    // Read anew for each turn, so a provider connected meanwhile is found at the next message.
    json config = repository.config();
    std::optional<providers::ProviderSettings> settings;
    if (!turn.provider_id.empty()) {
      if (const auto* def = providers::find_provider(turn.provider_id))
        settings = providers::usable_provider(config, *def);
      // A chosen provider that is not usable is an error; the turn does not move to another one.
      if (!settings) throw std::runtime_error("der gewählte Provider ist nicht verbunden.");
    } else {
      for (const auto& def : providers::provider_defs()) {
        if ((settings = providers::usable_provider(config, def))) break;
      }
      if (!settings) throw std::runtime_error("kein Provider ist verbunden.");
    }
    std::string model_id = turn.model_id;
    if (model_id.empty()) {
      // What the provider reports comes first, the configured and built-in list second. A chosen
      // model id skips both and is not checked against them.
      auto models = co_await discovery.models(*settings);
      if (models.empty()) models = providers::provider_models(config, *settings->def);
      if (models.empty()) throw std::runtime_error("der Provider meldet kein Modell.");
      model_id = models.front().first;
    }
    co_return json{{"providerID", settings->def->id}, {"modelID", model_id}};
  }

  std::string session_for(const std::string& chat_id) const {
    std::lock_guard lock(sessions->mutex);
    // A new chat gets an empty id here, which the next test treats like a session deleted since:
    // both get a new one. The lock spans lookup and creation, so two turns of one chat cannot make
    // two sessions.
    auto& id = sessions->by_chat[chat_id];
    if (id.empty() || !repository.session(id))
      id = repository.create_session("Telegram " + chat_id, directory).id;
    return id;
  }

  asio::awaitable<std::string> operator()(Turn turn) const {
    // The model is settled first, so a turn that fails for want of a provider leaves no empty
    // session behind.
    json chosen = co_await model(turn);
    agent::RunRequest request;
    request.session_id = session_for(turn.chat_id);
    request.mode = "build";
    request.model = std::move(chosen);
    request.parts = json::array({{{"type", "text"}, {"text", turn.text}}});
    request.tools = false;
    agent::QuietSink sink;
    agent::RunResult result = co_await engine.run(std::move(request), sink);
    // A refusal and an error are reported separately by the run, and either one means there is no
    // reply to send.
    if (result.refused) throw std::runtime_error(result.refused->message);
    if (result.error.is_object()) throw std::runtime_error(result.error.value("message", ""));
    co_return result.text;
  }
};

}  // namespace

Responder agent_responder(store::Repository& repository, agent::Engine& engine,
                          providers::ModelDiscovery& discovery, std::string directory) {
  return Reply{repository, engine, discovery, std::move(directory), std::make_shared<Sessions>()};
}

}  // namespace sidecar::telegram
