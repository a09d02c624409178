/*
 * Settles on a provider first and a model second, since the model may have to come from the
 * provider's own list. choose_model turns the names in the prompt or configuration into usable
 * settings, or into an error worded for the user. pick_model then completes the same ModelChoice
 * from the models reported.
 */
#include "agent/model_choice.hpp"

namespace sidecar::agent {
namespace {

constexpr const char* kNoProvider =
    "no provider connected: add an API key (or the base URL of your own server) under "
    "Settings → Providers, then send the prompt again.";

}  // namespace

ModelChoice choose_model(const nlohmann::json& config, const nlohmann::json& requested) {
  ModelChoice choice;
  // An object shuts out the configured model even when its fields are missing: {} leaves both
  // names empty, so the first usable provider is taken.
  if (requested.is_object()) {
    choice.provider_id = requested.value("providerID", "");
    choice.model_id = requested.value("modelID", "");
  } else if (auto preset = config.find("model"); preset != config.end() && preset->is_string()) {
    std::string text = preset->get<std::string>();
    // Only the first slash splits: "a/b/c" gives provider "a" and model "b/c". Text without a
    // slash leaves both names empty, and the search below decides.
    auto slash = text.find('/');
    if (slash != std::string::npos) {
      choice.provider_id = text.substr(0, slash);
      choice.model_id = text.substr(slash + 1);
    }
  }
  if (choice.provider_id.empty()) {
    for (const auto& def : providers::provider_defs()) {
      if (auto usable = providers::usable_provider(config, def)) {
        choice.provider = usable;
        choice.provider_id = def.id;
        break;
      }
    }
    if (!choice.provider) {
      choice.error = kNoProvider;
      return choice;
    }
  } else {
    const auto* def = providers::find_provider(choice.provider_id);
    if (!def) {
      choice.error = "unknown provider \"" + choice.provider_id +
                     "\": choose one of the providers under Settings → Providers.";
      return choice;
    }
    choice.provider = providers::usable_provider(config, *def);
    // Tested before the general case below, which would tell a user whose sign-in ran out that a
    // key is missing.
    if (!choice.provider && providers::oauth_expires_at(def->id)) {
      choice.error = "the OAuth sign-in of " + def->name +
                     " has expired and could not be renewed: sign in again under Settings → "
                     "OAuth (or add an API key under Settings → Providers), then send the prompt "
                     "again.";
      return choice;
    }
    if (!choice.provider) {
      choice.error =
          std::string("no provider connected: ") + def->name +
          " has no API key yet. Add it under Settings → Providers, then send the prompt again.";
      return choice;
    }
  }
  return choice;
}

// Call it only on a choice that came back without an error, because `provider` must hold a value
// here.
void pick_model(ModelChoice& choice, const nlohmann::json& config,
                const providers::ModelList& reported) {
  const auto& def = *choice.provider->def;
  auto models = providers::provider_models(config, def, {{def.id, reported}});
  if (models.empty()) {
    choice.error = def.name +
                   " reports no model: check that its server runs and offers a model, or pick "
                   "one in the composer, then send the prompt again.";
    return;
  }
  choice.model_id = models.front().first;
}

}  // namespace sidecar::agent
