// Which provider and model a reply goes to: the one the prompt names, else the configured
// `model` ("provider/model"), else the first connected provider and its first model.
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

}  // namespace sidecar::agent
