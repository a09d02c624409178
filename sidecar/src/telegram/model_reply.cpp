/*
 * Turns one chat message into a model's reply. Each call reads the config afresh, settles on a
 * provider and a model, sends a single-message request and collects the whole streamed answer
 * before decoding it to text. Failures found on the way are thrown as exceptions, whose text the
 * bridge puts into the chat.
 */
#include "telegram/model_reply.hpp"

#include <stdexcept>

#include "providers/chat.hpp"
#include "providers/fetch.hpp"

namespace sidecar::telegram {
namespace {

constexpr long kReplyTimeoutMs = 10 * 60 * 1000;
constexpr std::size_t kReplyLimit = 16 << 20;

struct Reply {
  store::Repository& repository;
  providers::HttpStreamer& streamer;
  providers::ModelDiscovery& discovery;

  asio::awaitable<std::string> operator()(Turn turn) const {
    json config = repository.config();
    std::optional<providers::ProviderSettings> settings;
    if (!turn.provider_id.empty()) {
      if (const auto* def = providers::find_provider(turn.provider_id))
        settings = providers::usable_provider(config, *def);
      if (!settings) throw std::runtime_error("der gewählte Provider ist nicht verbunden.");
    } else {
      for (const auto& def : providers::provider_defs()) {
        if ((settings = providers::usable_provider(config, def))) break;
      }
      if (!settings) throw std::runtime_error("kein Provider ist verbunden.");
    }
    std::string model = turn.model_id;
    if (model.empty()) {
      auto models = co_await discovery.models(*settings);
      // Fallback for a discovery that returns no model; the first entry of whichever list is used
      // becomes the model.
      if (models.empty()) models = providers::provider_models(config, *settings->def);
      if (models.empty()) throw std::runtime_error("der Provider meldet kein Modell.");
      model = models.front().first;
    }
    providers::ChatRequest request{*settings, model, {}, {}};
    request.messages.push_back({"user", {{providers::ChatContent::Kind::Text, turn.text, {}, {}}}});
    auto call = providers::build_call(request);
    call.timeout_ms = kReplyTimeoutMs;
    auto answer = co_await providers::fetch(streamer, std::move(call), kReplyLimit);
    if (answer.status < 200 || answer.status >= 300) {
      // A status of 0 means that no HTTP answer came, so the reason is in answer.error and not in
      // a body.
      if (answer.status != 0)
        throw std::runtime_error(providers::provider_error_message(answer.status, answer.body));
      throw std::runtime_error("der Provider ist nicht erreichbar: " + answer.error);
    }
    providers::SseSplitter splitter;
    auto decoder = providers::make_decoder(settings->def->protocol);
    std::string text;
    // The added blank line ends the last event, which would otherwise stay incomplete if the body
    // stops without one.
    for (const auto& event : splitter.feed(answer.body + "\n\n")) decoder->on_event(event, text);
    // An error in the stream discards the text decoded so far.
    if (decoder->error) throw std::runtime_error(*decoder->error);
    co_return text;
  }
};

}  // namespace

Responder model_responder(store::Repository& repository, providers::HttpStreamer& streamer,
                          providers::ModelDiscovery& discovery) {
  // The Responder keeps references, so all three objects must outlive it.
  return Reply{repository, streamer, discovery};
}

}  // namespace sidecar::telegram
