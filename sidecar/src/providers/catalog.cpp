/*
 * Decides which providers can be used, from the config, the sign-in tokens held in memory and the
 * built-in definitions, and reports them with their models as JSON. usable_provider is the central
 * gate: it settles the base URL and picks a key or token, and the listings take their connected
 * state from it. The URL helpers below it keep credentials off plain http to other machines.
 * Tokens live in one map shared between threads under a mutex. A separate pair of functions masks
 * keys in outgoing config and puts the stored ones back into a patch.
 */
#include "providers/catalog.hpp"

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <cctype>
#include <chrono>
#include <mutex>

namespace sidecar::providers {
namespace {

// Walks provider → id → options and gives null as soon as a level is missing or is not an object.
// The result points into `config`, so it must not outlive it or be kept across a change to it.
const json* provider_options(const json& config, std::string_view id) {
  auto providers = config.find("provider");
  if (providers == config.end() || !providers->is_object()) return nullptr;
  auto entry = providers->find(id);
  if (entry == providers->end() || !entry->is_object()) return nullptr;
  auto options = entry->find("options");
  if (options == entry->end() || !options->is_object()) return nullptr;
  return &*options;
}

// Trims surrounding whitespace, so a pasted key with a trailing newline still works. Null options,
// a non-string and a blank text all count as not set.
std::optional<std::string> text_option(const json* options, const char* name) {
  if (!options) return std::nullopt;
  auto value = options->find(name);
  if (value == options->end() || !value->is_string()) return std::nullopt;
  std::string text = value->get<std::string>();
  auto start = text.find_first_not_of(" \t\r\n");
  if (start == std::string::npos) return std::nullopt;
  auto end = text.find_last_not_of(" \t\r\n");
  return text.substr(start, end - start + 1);
}

// The key itself is not put in the entry, only whether one is stored. "key" can be "set" while
// "connected" is false, for instance when the base URL is not valid.
json provider_entry(const json& config, const ProviderDef& def,
                    const DiscoveredModels& discovered) {
  json models = json::object();
  for (const auto& [id, name] : provider_models(config, def, discovered)) {
    models[id] = {{"id", id}, {"name", name}};
  }
  const json* options = provider_options(config, def.id);
  json entry = {{"id", def.id},
                {"name", def.name},
                {"connected", usable_provider(config, def).has_value()},
                {"key", text_option(options, "apiKey") ? "set" : "unset"},
                {"models", std::move(models)}};
  return entry;
}

void connected_and_defaults(const json& config, const DiscoveredModels& discovered, json& out) {
  json connected = json::array();
  json defaults = json::object();
  for (const auto& def : provider_defs()) {
    if (usable_provider(config, def)) connected.push_back(def.id);
    auto models = provider_models(config, def, discovered);
    // The default is the first model in provider_models order, so a discovered model comes before
    // a configured one. It is given for unconnected providers too.
    if (!models.empty()) defaults[def.id] = models.front().first;
  }
  out["connected"] = std::move(connected);
  out["default"] = std::move(defaults);
}

}  // namespace

// Display names as the providers section shows them. Which models each offers is asked of
// the provider itself (model discovery); none are built in.
const std::vector<ProviderDef>& provider_defs() {
  // Built once and kept for the life of the program, which is why find_provider and
  // usable_provider can hand out pointers to its elements.
  static const std::vector<ProviderDef> defs = {
      {"anthropic", "Anthropic", Protocol::AnthropicMessages, "https://api.anthropic.com/v1", true,
       false},
      // A user's own compatible server, set by its base URL, may need no key.
      {"openai", "OpenAI / kompatibel", Protocol::OpenAiChat, "https://api.openai.com/v1", false,
       true},
      {"google", "Google Gemini", Protocol::OpenAiChat,
       "https://generativelanguage.googleapis.com/v1beta/openai", true, true},
      {"mistral", "Mistral", Protocol::OpenAiChat, "https://api.mistral.ai/v1", true, false},
      {"deepseek", "DeepSeek", Protocol::OpenAiChat, "https://api.deepseek.com/v1", true, true},
      {"ollama", "Ollama", Protocol::OpenAiChat, "http://127.0.0.1:11434/v1", false, true},
  };
  return defs;
}

const ProviderDef* find_provider(std::string_view id) {
  for (const auto& def : provider_defs()) {
    if (def.id == id) return &def;
  }
  return nullptr;
}

// Gives the lower-case host of an http or https URL, without user info, port or brackets, or
// nothing when the URL is unusable. Key handling relies on this answer, so a looser parse here
// would also loosen key_may_travel.
std::optional<std::string> http_url_host(std::string_view url) {
  std::string_view rest;
  for (std::string_view scheme : {"http://", "https://"}) {
    // The strict size check demands at least one character after the scheme, so a bare scheme
    // leaves `rest` empty and is refused.
    if (url.size() > scheme.size() &&
        std::equal(scheme.begin(), scheme.end(), url.begin(), [](char a, char b) {
          return a == std::tolower(static_cast<unsigned char>(b));
        })) {
      rest = url.substr(scheme.size());
    }
  }
  if (rest.empty()) return std::nullopt;
  for (char c : url) {
    // Spaces, control characters and DEL are refused anywhere in the URL, not just in the host.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return std::nullopt;
  }
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // User info ends at the last '@'. For the authority user:pw@host:8080 this leaves host:8080, and
  // the port cut below gives host; cutting at the first colon without this step would give user.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority = authority.substr(at + 1);
  }
  std::string_view host;
  // An IPv6 address has colons of its own, so it is taken from between the brackets: [::1]:8080
  // gives ::1.
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
  } else {
    host = authority.substr(0, authority.find(':'));
  }
  if (host.empty()) return std::nullopt;
  std::string out(host);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

namespace {

// Expects a lower-case host as http_url_host returns it. Names other than localhost are not
// resolved, so one that happens to point at this machine still counts as remote.
bool on_this_machine(const std::string& host) {
  if (host == "localhost") return true;
  boost::system::error_code ec;
  auto address = boost::asio::ip::make_address(host, ec);
  return !ec && address.is_loopback();
}

}  // namespace

bool key_may_travel(std::string_view url) {
  auto host = http_url_host(url);
  if (!host) return false;
  if (std::tolower(static_cast<unsigned char>(url[4])) == 's') return true;  // https
  return on_this_machine(*host);
}

namespace {

std::mutex oauth_mutex;
// Guarded by `oauth_mutex`. The transparent comparator lets lookups take a string_view without
// building a string.
std::map<std::string, OAuthAccess, std::less<>> oauth_tokens;

}  // namespace

// Replaces the provider's token, or forgets it when `access` is empty.
void set_oauth_access(const std::string& provider_id, std::optional<OAuthAccess> access) {
  std::lock_guard lock(oauth_mutex);
  if (access) {
    oauth_tokens[provider_id] = std::move(*access);
  } else {
    oauth_tokens.erase(provider_id);
  }
}

std::optional<std::string> oauth_access_token(std::string_view provider_id) {
  std::lock_guard lock(oauth_mutex);
  auto found = oauth_tokens.find(provider_id);
  if (found == oauth_tokens.end()) return std::nullopt;
  // A token without an expiry time is handed out for as long as it is stored. An expired one is
  // withheld from its exact expiry millisecond on but stays in the map, so oauth_expires_at can
  // still report it.
  if (found->second.expires_at_ms) {
    auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
    if (*found->second.expires_at_ms <= now) return std::nullopt;
  }
  return found->second.token;
}

namespace {

// Whether `url` (without trailing slashes) is the provider's own endpoint on the internet, which
// the providers section stores by default and which never answers without a key.
bool is_public_default(std::string_view url, const ProviderDef& def) {
  auto host = http_url_host(def.default_base_url);
  // A default on this machine is not public, so a local server left at its default address can
  // still be used without a key.
  if (!host || on_this_machine(*host)) return false;
  return std::equal(url.begin(), url.end(), def.default_base_url.begin(),
                    def.default_base_url.end(), [](char a, char b) {
                      return std::tolower(static_cast<unsigned char>(a)) ==
                             std::tolower(static_cast<unsigned char>(b));
                    });
}

}  // namespace

// Empty both when there is no sign-in and when the token has no expiry; a time already past is
// returned as it is.
std::optional<std::int64_t> oauth_expires_at(std::string_view provider_id) {
  std::lock_guard lock(oauth_mutex);
  auto found = oauth_tokens.find(provider_id);
  if (found == oauth_tokens.end()) return std::nullopt;
  return found->second.expires_at_ms;
}

// Returns the settings to call the provider with, or nothing when it cannot be used. A provider
// that needs no key still has to have a base URL in the config: its built-in default alone does
// not make it usable.
std::optional<ProviderSettings> usable_provider(const json& config, const ProviderDef& def) {
  const json* options = provider_options(config, def.id);
  auto key = text_option(options, "apiKey");
  auto base = text_option(options, "baseURL");
  std::string url = base.value_or(def.default_base_url);
  while (!url.empty() && url.back() == '/') url.pop_back();
  // Trailing slashes are gone by now, so a path such as /messages can be appended and the
  // comparison with the default URL is not upset by one.
  if (!http_url_host(url)) return std::nullopt;
  // A key never goes over plain http to another machine; such a key is not usable.
  if (key && !key_may_travel(url)) key.reset();
  std::optional<std::string> token;
  // A stored key beats a sign-in. A key dropped just above also leads here, but the token then
  // faces the same URL check.
  if (!key) token = oauth_access_token(def.id);
  if (token && !key_may_travel(url)) token.reset();
  // Without a key or a sign-in a provider counts only where the user pointed it at a server of
  // their own.
  if (!key && !token && (def.key_required || !base || is_public_default(url, def)))
    return std::nullopt;
  // Key and token may both be empty here. A provider without a key requirement, pointed at a plain
  // http server on another machine, stays usable but loses its stored key.
  return ProviderSettings{&def, url, key, token};
}

// Lists discovered models first and then those from the config, each id once. The first entry
// wins, so a configured name does not replace the name of a discovered model.
ModelList provider_models(const json& config, const ProviderDef& def,
                          const DiscoveredModels& discovered) {
  ModelList models;
  auto add = [&](const std::string& id, const json& value) {
    if (id.empty()) return;
    for (const auto& known : models) {
      if (known.first == id) return;
    }
    // The id doubles as the display name unless the value is an object with a string "name".
    std::string name = id;
    if (value.is_object() && value.contains("name") && value["name"].is_string()) {
      name = value["name"].get<std::string>();
    }
    models.emplace_back(id, name);
  };
  if (auto found = discovered.find(def.id); found != discovered.end()) {
    for (const auto& [id, name] : found->second) add(id, json{{"name", name}});
  }
  auto providers = config.find("provider");
  if (providers == config.end() || !providers->is_object()) return models;
  auto entry = providers->find(def.id);
  if (entry == providers->end() || !entry->is_object()) return models;
  auto extra = entry->find("models");
  if (extra == entry->end()) return models;
  // The config may hold models as an object keyed by id, or as an array mixing plain ids with
  // objects that carry an "id". Both {"m1": {"name": "One"}} and [{"id": "m1", "name": "One"}]
  // give the pair m1, One.
  if (extra->is_object()) {
    for (const auto& [id, value] : extra->items()) add(id, value);
  } else if (extra->is_array()) {
    for (const auto& value : *extra) {
      if (value.is_string()) add(value.get<std::string>(), value);
      if (value.is_object() && value.contains("id") && value["id"].is_string()) {
        add(value["id"].get<std::string>(), value);
      }
    }
  }
  return models;
}

// A 20-character key ending in wxyz becomes eight dots and wxyz, while a 15-character key shows
// dots alone, since four characters would give away too much of a short one. restore_masked_keys
// recomputes this text, so it must stay deterministic.
std::string mask_key(const std::string& key) {
  // Long keys keep their last four characters, so the user can tell which key is stored.
  if (key.size() >= 16) return "••••••••" + key.substr(key.size() - 4);
  return "••••••••";
}

bool looks_masked(std::string_view key) {
  // Four dots are enough to match both forms from mask_key, which start with eight.
  return key.rfind("••••", 0) == 0;
}

json masked_config(const json& config) {
  json out = config;
  auto providers = out.find("provider");
  if (providers == out.end() || !providers->is_object()) return out;
  for (auto& [id, entry] : providers->items()) {
    if (!entry.is_object()) continue;
    auto options = entry.find("options");
    if (options == entry.end() || !options->is_object()) continue;
    auto key = options->find("apiKey");
    // An empty key stays empty, so it is not mistaken for a stored one.
    if (key != options->end() && key->is_string() && !key->get<std::string>().empty()) {
      *key = mask_key(key->get<std::string>());
    }
  }
  return out;
}

// Lets a client send back a config it received masked without overwriting the real key with dots.
// It works on its own copy of the patch and changes nothing but apiKey values.
json restore_masked_keys(json patch, const json& current) {
  auto providers = patch.find("provider");
  if (providers == patch.end() || !providers->is_object()) return patch;
  for (auto& [id, entry] : providers->items()) {
    if (!entry.is_object()) continue;
    auto options = entry.find("options");
    if (options == entry.end() || !options->is_object()) continue;
    auto key = options->find("apiKey");
    if (key == options->end() || !key->is_string()) continue;
    const json* stored_options = provider_options(current, id);
    if (!stored_options) continue;
    auto stored = stored_options->find("apiKey");
    if (stored == stored_options->end() || !stored->is_string()) continue;
    // Only the exact mask of the currently stored key is swapped back; any other text, such as a
    // newly typed key, passes through as sent.
    if (key->get<std::string>() == mask_key(stored->get<std::string>())) *key = *stored;
  }
  return patch;
}

// Covers each defined provider, connected or not. config_providers returns the same data with the
// list under "providers" instead of "all".
json provider_catalog(const json& config, const DiscoveredModels& discovered) {
  json all = json::array();
  for (const auto& def : provider_defs()) all.push_back(provider_entry(config, def, discovered));
  json out = {{"all", std::move(all)}};
  connected_and_defaults(config, discovered, out);
  return out;
}

json config_providers(const json& config, const DiscoveredModels& discovered) {
  json list = json::array();
  for (const auto& def : provider_defs()) list.push_back(provider_entry(config, def, discovered));
  json out = {{"providers", std::move(list)}};
  connected_and_defaults(config, discovered, out);
  return out;
}

}  // namespace sidecar::providers
