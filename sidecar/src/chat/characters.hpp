// The AI characters' style instructions, by the id the configuration's `character` holds.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace sidecar::chat {

// The instructions of the configured character (member `character`); "standard" when the
// configuration names none or one that is not known.
const std::string& character_prompt(const nlohmann::json& config);

}  // namespace sidecar::chat
