// The bridge's replies through the agent engine, as text only (no tools): each chat has a
// session of its own, made at its first message in `directory`, so a reply knows the chat's
// earlier messages. The model is the one the bridge was started with, else the first connected
// provider and the first model it reports.
#pragma once

#include <string>

#include "agent/engine.hpp"
#include "providers/model_discovery.hpp"
#include "store/repository.hpp"
#include "telegram/bridge.hpp"

namespace sidecar::telegram {

Responder agent_responder(store::Repository& repository, agent::Engine& engine,
                          providers::ModelDiscovery& discovery, std::string directory);

}  // namespace sidecar::telegram
