#include "mcp/config.hpp"

#include <array>
#include <cstdint>
#include <map>

#include "backup/files.hpp"
#include "oauth/config.hpp"
#include "providers/catalog.hpp"
#include "routes/routes.hpp"
#include "telegram/bot_api.hpp"

namespace sidecar::routes {
namespace {

using http::Context;
using http::HttpError;
using http::Reply;
using http::Status;
using json = nlohmann::json;

HttpError bad(const std::string& message) {
  return HttpError{Status::bad_request, message};
}

bool blank(const std::string& text) {
  return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

// The ids of the six AI characters.
constexpr std::array<const char*, 6> kCharacters = {"standard",     "neutral",  "humorous",
                                                    "professional", "sagewren", "schwaebisch"};

void check_character(const std::string& name, const json& value) {
  for (const char* id : kCharacters) {
    if (value == id) return;
  }
  throw bad(name +
            " must be one of \"standard\", \"neutral\", \"humorous\", \"professional\", "
            "\"sagewren\" or \"schwaebisch\"");
}

void check_boolean(const std::string& name, const json& value) {
  if (!value.is_boolean()) throw bad(name + " must be true or false");
}

void check_positive_integer(const std::string& name, const json& value) {
  // A number too large for 64 bits reads as negative here and is refused too.
  if (!value.is_number_integer() || value.get<std::int64_t>() <= 0 ||
      value.get<std::int64_t>() > INT32_MAX) {
    throw bad(name + " must be a positive whole number");
  }
}

void check_text(const std::string& name, const json& value) {
  if (!value.is_string()) throw bad(name + " must be a text");
}

void check_object(const std::string& name, const json& value) {
  if (!value.is_object()) throw bad(name + " must be an object");
}

// Blank means the default folder; anything else must name an existing folder by absolute path.
void check_backup_path(const std::string& name, const json& value) {
  check_text(name, value);
  try {
    backup::named_folder(value.get<std::string>(), name);
  } catch (const backup::BackupError& error) {
    throw bad(error.what());
  }
}

// The provider map must keep the shape the providers section and the prompt rely on.
void check_provider_map(const std::string& name, const json& providers) {
  check_object(name, providers);
  for (const auto& [id, entry] : providers.items()) {
    std::string where = name + "." + id;
    if (!entry.is_object()) throw bad(where + " must be an object");
    auto options = entry.find("options");
    if (options == entry.end() || options->is_null()) continue;
    if (!options->is_object()) throw bad(where + ".options must be an object");
    for (const char* field : {"apiKey", "baseURL"}) {
      auto value = options->find(field);
      if (value != options->end() && !value->is_string())
        throw bad(where + ".options." + field + " must be a text");
    }
    auto base = options->find("baseURL");
    if (base != options->end() && !blank(base->get<std::string>()) &&
        !providers::http_url_host(base->get<std::string>())) {
      throw bad(where + ".options.baseURL must be an http:// or https:// URL");
    }
  }
}

// After masked keys were given back their stored values: a key still masked was never stored,
// and a key goes only where it cannot be read on the way.
void check_provider_keys(const json& providers) {
  if (!providers.is_object()) return;
  for (const auto& [id, entry] : providers.items()) {
    auto options = entry.find("options");
    if (options == entry.end() || !options->is_object()) continue;
    auto key = options->find("apiKey");
    if (key == options->end() || blank(key->get<std::string>())) continue;
    std::string where = "provider." + id + ".options.apiKey";
    if (providers::looks_masked(key->get<std::string>()))
      throw bad(where + " is a masked key that is not stored; enter the key itself");
    std::string url;
    if (auto base = options->find("baseURL");
        base != options->end() && !blank(base->get<std::string>())) {
      url = base->get<std::string>();
    } else if (const auto* def = providers::find_provider(id)) {
      url = def->default_base_url;
    }
    if (!url.empty() && !providers::key_may_travel(url)) {
      throw bad(where +
                ": a key is sent only over https, or over http to this machine; use an "
                "https:// base URL");
    }
  }
}

void check_oauth(const std::string&, const json& value) {
  if (auto error = oauth::config_error(value)) throw bad(*error);
}

void check_mcp(const std::string&, const json& value) {
  if (auto error = mcp::config_error(value)) throw bad(*error);
}

void check_telegram(const std::string&, const json& value) {
  if (auto error = telegram::config_error(value)) throw bad(*error);
}

using Check = void (*)(const std::string& name, const json& value);

// The members whose type other parts rely on; any other member is kept as sent.
const std::map<std::string, Check>& member_checks() {
  static const std::map<std::string, Check> checks = {
      {"provider", check_provider_map},
      {"autobackup", check_boolean},
      {"backup_path", check_backup_path},
      {"character", check_character},
      {"max_iterations", check_positive_integer},
      {"max_turns", check_positive_integer},
      {"model", check_text},
      {"telegram", check_telegram},
      {"mcp", check_mcp},
      {"oauth", check_oauth},
  };
  return checks;
}

// Refuses a patch with a member of the wrong type; null (which removes a member) always passes.
void check_config_patch(const json& patch) {
  const auto& checks = member_checks();
  for (const auto& [name, value] : patch.items()) {
    if (value.is_null()) continue;
    if (auto check = checks.find(name); check != checks.end()) check->second(name, value);
  }
}

// The configuration as it may be answered: keys, client secrets and MCP servers' values masked.
json shown(const json& config) {
  return mcp::mask_secrets(oauth::mask_client_secrets(providers::masked_config(config)));
}

// The patch with every masked value it sends back replaced by the stored one; refused when a
// mask stands for nothing stored, so that no mask is ever stored in place of a secret.
json restored(const json& patch, const json& current) {
  json out = mcp::restore_masked_secrets(
      oauth::restore_masked_client_secrets(providers::restore_masked_keys(patch, current), current),
      current);
  if (auto map = out.find("provider"); map != out.end()) check_provider_keys(*map);
  if (auto servers = out.find("mcp"); servers != out.end()) {
    if (auto error = mcp::masked_value_error(*servers)) throw bad(*error);
  }
  return out;
}

}  // namespace

void add_config_routes(http::Router& router, Services& services) {
  using verb = http::bhttp::verb;
  auto& repository = services.repository;

  router.add(verb::get, "/config",
             sync([&repository](Context&) { return Reply::of(shown(repository.config())); }));

  // Each member of the body replaces the stored member of that name whole; null removes it;
  // members not named stay. The change is stored in one transaction, or not at all.
  router.add(verb::patch, "/config", sync([&repository](Context& context) {
               json patch = context.body();
               check_config_patch(patch);
               json updated = repository.update_config(
                   [&](const json& current) { return restored(patch, current); });
               return Reply::of(shown(updated));
             }));

  router.add(verb::get, "/config/providers", [&services](Context&) -> http::asio::awaitable<Reply> {
    json config = services.repository.config();
    auto discovered = co_await services.discovery.all(config);
    co_return Reply::of(providers::config_providers(config, discovered));
  });
  router.add(verb::get, "/provider", [&services](Context&) -> http::asio::awaitable<Reply> {
    json config = services.repository.config();
    auto discovered = co_await services.discovery.all(config);
    co_return Reply::of(providers::provider_catalog(config, discovered));
  });
}

}  // namespace sidecar::routes
