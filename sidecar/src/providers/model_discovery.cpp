/*
 * Lists the models providers report, by asking each one's /models endpoint and keeping the reply
 * in a cache. A lookup builds a key, tries the cache, and on a miss starts a transfer whose sink
 * gathers the body on the streamer's worker thread. The sink's channel then wakes the waiting
 * coroutine, which parses the body and stores the result. The cache has one mutex and each sink
 * its own; neither is held across a co_await.
 */
#include "providers/model_discovery.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <tuple>

namespace sidecar::providers {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

constexpr long kTimeoutMs = 1500;
constexpr auto kKeepAnswer = 60s;
constexpr auto kKeepFailure = 10s;
// 4 MiB. The size is tested before a piece is appended, so the body may pass this by part of one
// piece.
constexpr std::size_t kBodyLimit = 4 << 20;

}  // namespace

// Shared by the worker thread, which fills it, and the coroutine that waits on `done`.
class ModelDiscovery::Collect final : public TransferSink {
 public:
  using Done = asio::experimental::concurrent_channel<void(boost::system::error_code)>;
  // Room for one signal, so a transfer that ends before anyone receives still leaves its wake-up
  // behind.
  explicit Collect(const asio::any_io_executor& executor) : done(executor, 1) {}

  void on_data(long, std::string_view bytes) override {
    std::lock_guard lock(mutex);
    if (body.size() < kBodyLimit) body.append(bytes);
  }
  // The outcome is written and the mutex released before the signal, so the woken coroutine finds
  // the final values and a free lock.
  void on_finished(long code, const std::string& transport_error, bool) override {
    {
      std::lock_guard lock(mutex);
      status = code;
      failed = !transport_error.empty();
    }
    done.try_send(boost::system::error_code{});
  }

  std::mutex mutex;
  std::string body;
  long status = 0;
  bool failed = false;
  Done done;
};

HttpCall model_list_call(const ProviderSettings& settings) {
  HttpCall call;
  call.url = settings.base_url + "/models";
  call.get = true;
  call.timeout_ms = kTimeoutMs;
  call.headers = {"Accept: application/json"};
  if (settings.def->protocol == Protocol::AnthropicMessages) {
    call.headers.push_back("anthropic-version: 2023-06-01");
    if (settings.api_key) call.headers.push_back("x-api-key: " + *settings.api_key);
  } else if (settings.api_key) {
    call.headers.push_back("Authorization: Bearer " + *settings.api_key);
  }
  // An access token goes out as a bearer token in either protocol, but only when there is no API
  // key.
  if (!settings.api_key && settings.access_token)
    call.headers.push_back("Authorization: Bearer " + *settings.access_token);
  return call;
}

// Parses without exceptions: broken JSON comes back as a non-object and gives an empty list.
ModelList parse_model_list(std::string_view body) {
  ModelList out;
  json parsed = json::parse(body, nullptr, false);
  if (!parsed.is_object()) return out;
  auto text = [](const json& entry, const char* key) -> std::string {
    auto found = entry.find(key);
    return found != entry.end() && found->is_string() ? found->get<std::string>() : std::string();
  };
  auto add = [&](const json& entry, const char* key) {
    if (!entry.is_object()) return;
    std::string id = text(entry, key);
    // An entry without an id is left out; one without a display name is shown under its id.
    if (id.empty()) return;
    std::string name = text(entry, "display_name");
    out.emplace_back(id, name.empty() ? id : name);
  };
  if (auto data = parsed.find("data"); data != parsed.end() && data->is_array()) {
    for (const auto& entry : *data) add(entry, "id");
  } else if (auto models = parsed.find("models"); models != parsed.end() && models->is_array()) {
    for (const auto& entry : *models) add(entry, "name");
  }
  return out;
}

// The newlines keep neighbouring fields apart, so "ab" with "c" and "a" with "bc" give different
// keys.
std::string ModelDiscovery::cache_key(const ProviderSettings& settings) {
  return settings.def->id + '\n' + settings.base_url + '\n' + settings.api_key.value_or("") + '\n' +
         settings.access_token.value_or("");
}

// No value means the provider must be asked; an empty list is a hit. A failure 9 seconds old still
// answers with its empty list, at 10 seconds it is asked again.
std::optional<ModelList> ModelDiscovery::cached(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto found = cache_.find(key);
  if (found == cache_.end()) return std::nullopt;
  auto age = std::chrono::steady_clock::now() - found->second.fetched;
  if (age >= (found->second.ok ? kKeepAnswer : kKeepFailure)) return std::nullopt;
  return found->second.models;
}

std::shared_ptr<ModelDiscovery::Collect> ModelDiscovery::ask(
    const ProviderSettings& settings, const asio::any_io_executor& executor) {
  auto sink = std::make_shared<Collect>(executor);
  streamer_.start(model_list_call(settings), sink);
  return sink;
}

asio::awaitable<ModelList> ModelDiscovery::answer(const std::string& key,
                                                  std::shared_ptr<Collect> sink) {
  // as_tuple hands back a channel error as a value, so the wait does not throw.
  co_await sink->done.async_receive(asio::as_tuple(asio::use_awaitable));
  // Starts out as a failure; only a whole response with a 2xx status turns it into an answer with
  // the longer keeping time.
  Entry entry{std::chrono::steady_clock::now(), {}, false};
  {
    std::lock_guard lock(sink->mutex);
    if (!sink->failed && sink->status >= 200 && sink->status < 300) {
      entry.models = parse_model_list(sink->body);
      entry.ok = true;
    }
  }
  std::lock_guard lock(mutex_);
  cache_[key] = entry;
  co_return entry.models;
}

asio::awaitable<ModelList> ModelDiscovery::models(const ProviderSettings& settings) {
  std::string key = cache_key(settings);
  if (auto hit = cached(key)) co_return *hit;
  // answer() takes the key by reference, which holds because this frame outlives the await.
  co_return co_await answer(key, ask(settings, co_await asio::this_coro::executor));
}

asio::awaitable<DiscoveredModels> ModelDiscovery::all(const json& config) {
  auto executor = co_await asio::this_coro::executor;
  DiscoveredModels out;
  // Every request is started before the first answer is awaited.
  std::vector<std::tuple<std::string, std::string, std::shared_ptr<Collect>>> pending;
  for (const auto& def : provider_defs()) {
    auto settings = usable_provider(config, def);
    if (!settings) continue;
    std::string key = cache_key(*settings);
    if (auto hit = cached(key)) {
      if (!hit->empty()) out[def.id] = std::move(*hit);
      continue;
    }
    pending.emplace_back(def.id, key, ask(*settings, executor));
  }
  // The transfers run side by side, so waiting for them in turn takes about as long as the slowest
  // one.
  for (auto& [id, key, sink] : pending) {
    auto list = co_await answer(key, sink);
    if (!list.empty()) out[id] = std::move(list);
  }
  co_return out;
}

}  // namespace sidecar::providers
