// The models each connected provider reports (GET {base}/models), asked for when the catalogue
// is read and kept for a short while. Every provider is asked at once, each with a time limit,
// so one that does not answer holds the catalogue back by that limit at most.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "providers/catalog.hpp"
#include "providers/http_stream.hpp"

namespace sidecar::providers {

// The request that lists a provider's models, in its own protocol.
HttpCall model_list_call(const ProviderSettings& settings);

class ModelDiscovery {
 public:
  explicit ModelDiscovery(HttpStreamer& streamer) : streamer_(streamer) {}

  // Empty when the provider does not answer in time or answers nothing usable.
  boost::asio::awaitable<ModelList> models(const ProviderSettings& settings);

  // The reported models of every usable provider.
  boost::asio::awaitable<DiscoveredModels> all(const json& config);

 private:
  struct Entry {
    std::chrono::steady_clock::time_point fetched;
    ModelList models;
    bool ok = false;
  };
  class Collect;
  static std::string cache_key(const ProviderSettings& settings);
  std::optional<ModelList> cached(const std::string& key);
  std::shared_ptr<Collect> ask(const ProviderSettings& settings,
                               const boost::asio::any_io_executor& executor);
  boost::asio::awaitable<ModelList> answer(const std::string& key, std::shared_ptr<Collect> sink);

  HttpStreamer& streamer_;
  std::mutex mutex_;
  // By base URL and key, so a new key is asked again at once. Held in memory only.
  std::map<std::string, Entry> cache_;
};

// {data: [{id, display_name?}]} (OpenAI and Anthropic form) or {models: [{name}]} (Ollama's).
ModelList parse_model_list(std::string_view body);

}  // namespace sidecar::providers
