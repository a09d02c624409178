// The model providers the sidecar speaks to, and how the configuration document names them:
// config.provider.<id>.options.{apiKey, baseURL}, as the providers section saves them.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sidecar::providers {

using json = nlohmann::json;

enum class Protocol { OpenAiChat, AnthropicMessages };

using ModelList = std::vector<std::pair<std::string, std::string>>;  // id, name
using DiscoveredModels = std::map<std::string, ModelList>;           // by provider id

struct ProviderDef {
  std::string id;
  std::string name;
  Protocol protocol;
  std::string default_base_url;
  bool key_required;          // false where a bare base URL (a local server) is enough
  bool reports_stream_usage;  // accepts stream_options.include_usage
};

const std::vector<ProviderDef>& provider_defs();
const ProviderDef* find_provider(std::string_view id);

// The environment variables that hold provider keys by common convention. The sidecar takes its
// keys from the configuration only, but what these hold is a secret all the same: children
// never get them and no text that leaves the sidecar shows them.
inline constexpr std::array<std::string_view, 7> kKeyVariables = {
    "ANTHROPIC_API_KEY", "OPENAI_API_KEY",   "GEMINI_API_KEY", "GOOGLE_API_KEY",
    "MISTRAL_API_KEY",   "DEEPSEEK_API_KEY", "OLLAMA_API_KEY",
};

struct ProviderSettings {
  const ProviderDef* def = nullptr;
  std::string base_url;  // without a trailing slash
  std::optional<std::string> api_key;
  std::optional<std::string> access_token;  // of an OAuth sign-in, sent as a bearer token
};

// The access tokens of OAuth sign-ins, by provider id, held in memory (the OAuth token store
// keeps them on disk). A provider without an API key uses its unexpired token.
struct OAuthAccess {
  std::string token;
  std::optional<std::int64_t> expires_at_ms;  // since the epoch
};
void set_oauth_access(const std::string& provider_id, std::optional<OAuthAccess> access);
std::optional<std::string> oauth_access_token(std::string_view provider_id);
// When the access token of a provider's sign-in expires (expired ones included); nullopt
// without a sign-in or for a token that does not expire.
std::optional<std::int64_t> oauth_expires_at(std::string_view provider_id);

// The host of an http(s) URL (brackets of an IPv6 address removed), or nullopt when the text
// is not an http:// or https:// URL with a host.
std::optional<std::string> http_url_host(std::string_view url);
// Whether a key may travel to `url`: over https, or over plain http only to this machine.
bool key_may_travel(std::string_view url);

// The stored options of one provider, when they make it usable: a key (where it may travel to
// the base URL) or, for the providers that do without one, a base URL of the user's own.
std::optional<ProviderSettings> usable_provider(const json& config, const ProviderDef& def);
// The models of a provider: those it reported (discovered), then those the configuration adds
// under provider.<id>.models (an object keyed by model id, or a list). Nothing is made up.
ModelList provider_models(const json& config, const ProviderDef& def,
                          const DiscoveredModels& discovered = {});

// The configuration as it may be shown: every stored key replaced by its masked form.
json masked_config(const json& config);
std::string mask_key(const std::string& key);
// Whether a text has the form of a masked key.
bool looks_masked(std::string_view key);
// Keeps stored keys that come back masked, so a page that only shows the mask never
// overwrites the key with it.
json restore_masked_keys(json patch, const json& current);

// GET /provider: {all: [{id, name, connected, key, models: {id: {id, name}}}], connected, default}
json provider_catalog(const json& config, const DiscoveredModels& discovered = {});
// GET /config/providers: {providers: [...], connected, default}
json config_providers(const json& config, const DiscoveredModels& discovered = {});

}  // namespace sidecar::providers
