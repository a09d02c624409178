// Which provider and model a reply goes to: the one the prompt names, else the configured
// `model` ("provider/model"), else the first connected provider. The model stays empty when
// none is named: the run asks the provider which it serves (pick_model).
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "providers/catalog.hpp"

namespace sidecar::agent {

struct ModelChoice {
  std::optional<providers::ProviderSettings> provider;
  std::string provider_id;
  std::string model_id;
  std::string error;  // set when no usable provider and model could be chosen
};

// `requested` is the prompt's {providerID, modelID}, or null.
ModelChoice choose_model(const nlohmann::json& config, const nlohmann::json& requested);

// The model of a choice that names none: the provider's first, as the catalogue lists them
// (those it reports, then those the configuration adds). Sets `error` when it has none.
void pick_model(ModelChoice& choice, const nlohmann::json& config,
                const providers::ModelList& reported);

}  // namespace sidecar::agent
