// The models a local or self-hosted OpenAI-compatible server offers (GET {base}/models),
// asked for when the catalogue is read and kept for a short while.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "providers/catalog.hpp"
#include "providers/http_stream.hpp"

namespace sidecar::providers {

// Providers whose model list only the server itself knows: Ollama, and any OpenAI-compatible
// entry pointed at a server of the user's own.
bool discovers_models(const ProviderSettings& settings);

class ModelDiscovery {
 public:
  explicit ModelDiscovery(HttpStreamer& streamer) : streamer_(streamer) {}

  // Empty when the server does not answer in time or answers nothing usable.
  boost::asio::awaitable<ModelList> models(const ProviderSettings& settings);

  // The discovered models of every usable provider that has such a list.
  boost::asio::awaitable<DiscoveredModels> all(const json& config);

 private:
  struct Entry {
    std::chrono::steady_clock::time_point fetched;
    ModelList models;
    bool ok = false;
  };
  HttpStreamer& streamer_;
  std::mutex mutex_;
  std::map<std::string, Entry> cache_;  // by base URL
};

// {data: [{id}]} (OpenAI form) or {models: [{name}]} (Ollama's own form).
ModelList parse_model_list(std::string_view body);

}  // namespace sidecar::providers
