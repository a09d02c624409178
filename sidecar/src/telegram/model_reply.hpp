// The bridge's replies from a model: the message alone, answered as text in the provider and
// model the bridge was started with, else the first connected provider and its first model.
#pragma once

#include "providers/http_stream.hpp"
#include "providers/model_discovery.hpp"
#include "store/repository.hpp"
#include "telegram/bridge.hpp"

namespace sidecar::telegram {

Responder model_responder(store::Repository& repository, providers::HttpStreamer& streamer,
                          providers::ModelDiscovery& discovery);

}  // namespace sidecar::telegram
