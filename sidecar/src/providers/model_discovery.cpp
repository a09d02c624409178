#include "providers/model_discovery.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace sidecar::providers {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr long kTimeoutMs = 1500;
constexpr auto kKeepAnswer = 30s;
constexpr auto kKeepFailure = 10s;
constexpr std::size_t kBodyLimit = 4 << 20;

class Collect final : public TransferSink {
 public:
  using Done = asio::experimental::concurrent_channel<void(boost::system::error_code)>;
  explicit Collect(const asio::any_io_executor& executor) : done(executor, 1) {}

  void on_data(long, std::string_view bytes) override {
    std::lock_guard lock(mutex);
    if (body.size() < kBodyLimit) body.append(bytes);
  }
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

}  // namespace

bool discovers_models(const ProviderSettings& settings) {
  if (settings.def->protocol != Protocol::OpenAiChat) return false;
  if (settings.def->id == "ollama") return true;
  std::string standard = settings.def->default_base_url;
  return settings.base_url != standard;
}

ModelList parse_model_list(std::string_view body) {
  ModelList out;
  json parsed = json::parse(body, nullptr, false);
  if (!parsed.is_object()) return out;
  auto add = [&](const json& entry, const char* key) {
    if (entry.is_object() && entry.contains(key) && entry[key].is_string()) {
      std::string id = entry[key].get<std::string>();
      if (!id.empty()) out.emplace_back(id, id);
    }
  };
  if (auto data = parsed.find("data"); data != parsed.end() && data->is_array()) {
    for (const auto& entry : *data) add(entry, "id");
  } else if (auto models = parsed.find("models"); models != parsed.end() && models->is_array()) {
    for (const auto& entry : *models) add(entry, "name");
  }
  return out;
}

asio::awaitable<ModelList> ModelDiscovery::models(const ProviderSettings& settings) {
  auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(mutex_);
    auto found = cache_.find(settings.base_url);
    if (found != cache_.end() &&
        now - found->second.fetched < (found->second.ok ? kKeepAnswer : kKeepFailure)) {
      co_return found->second.models;
    }
  }
  HttpCall call;
  call.url = settings.base_url + "/models";
  call.get = true;
  call.timeout_ms = kTimeoutMs;
  call.headers = {"Accept: application/json"};
  if (settings.api_key) call.headers.push_back("Authorization: Bearer " + *settings.api_key);
  auto sink = std::make_shared<Collect>(co_await asio::this_coro::executor);
  streamer_.start(std::move(call), sink);
  co_await sink->done.async_receive(asio::as_tuple(asio::use_awaitable));
  Entry entry{std::chrono::steady_clock::now(), {}, false};
  {
    std::lock_guard lock(sink->mutex);
    if (!sink->failed && sink->status >= 200 && sink->status < 300) {
      entry.models = parse_model_list(sink->body);
      entry.ok = true;
    }
  }
  std::lock_guard lock(mutex_);
  cache_[settings.base_url] = entry;
  co_return entry.models;
}

asio::awaitable<DiscoveredModels> ModelDiscovery::all(const json& config) {
  DiscoveredModels out;
  for (const auto& def : provider_defs()) {
    auto settings = usable_provider(config, def);
    if (!settings || !discovers_models(*settings)) continue;
    auto list = co_await models(*settings);
    if (!list.empty()) out[def.id] = std::move(list);
  }
  co_return out;
}

}  // namespace sidecar::providers
