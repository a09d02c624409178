#include <algorithm>
#include <array>
#include <string_view>

#include "providers/catalog.hpp"
#include "routes/routes.hpp"

namespace sidecar::routes {
namespace {

using http::Context;
using http::HttpError;
using http::Reply;
using http::Status;
using json = nlohmann::json;

// The provider map must keep the shape the providers section and the prompt rely on.
void check_provider_map(const json& providers) {
  if (providers.is_null()) return;
  if (!providers.is_object()) throw HttpError{Status::bad_request, "provider must be an object"};
  for (const auto& [id, entry] : providers.items()) {
    if (!entry.is_object())
      throw HttpError{Status::bad_request, "provider." + id + " must be an object"};
    auto options = entry.find("options");
    if (options == entry.end() || options->is_null()) continue;
    if (!options->is_object()) {
      throw HttpError{Status::bad_request, "provider." + id + ".options must be an object"};
    }
    for (const char* field : {"apiKey", "baseURL"}) {
      auto value = options->find(field);
      if (value != options->end() && !value->is_string()) {
        throw HttpError{Status::bad_request,
                        "provider." + id + ".options." + field + " must be a text"};
      }
    }
    auto base = options->find("baseURL");
    if (base != options->end()) {
      std::string url = base->get<std::string>();
      if (!url.empty() && url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) {
        throw HttpError{Status::bad_request,
                        "provider." + id + ".options.baseURL must be an http:// or https:// URL"};
      }
    }
  }
}

// The AI character is one of the six the interface offers; null removes the choice.
void check_character(const json& character) {
  static const std::array<std::string_view, 6> kCharacters = {
      "standard", "neutral", "humorous", "professional", "sagewren", "schwaebisch"};
  if (character.is_null()) return;
  if (!character.is_string() || std::find(kCharacters.begin(), kCharacters.end(),
                                          character.get<std::string>()) == kCharacters.end()) {
    throw HttpError{Status::bad_request,
                    "character must be one of standard, neutral, humorous, professional, "
                    "sagewren, schwaebisch"};
  }
}

}  // namespace

void add_config_routes(http::Router& router, Services& services) {
  using verb = http::bhttp::verb;
  auto& repository = services.repository;

  router.add(verb::get, "/config", sync([&repository](Context&) {
               return Reply::of(providers::masked_config(repository.config()));
             }));

  // Each member of the body replaces the stored member of that name; null removes it.
  router.add(verb::patch, "/config", sync([&repository](Context& context) {
               json patch = context.body();
               if (patch.contains("provider")) check_provider_map(patch["provider"]);
               if (patch.contains("character")) check_character(patch["character"]);
               json updated = repository.update_config([&](const json& current) {
                 return providers::restore_masked_keys(patch, current);
               });
               return Reply::of(providers::masked_config(updated));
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
  router.add(verb::get, "/provider/auth",
             sync([](Context&) { return Reply::of(providers::provider_auth_methods()); }));
}

}  // namespace sidecar::routes
