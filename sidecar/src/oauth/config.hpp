// OAuth sign-in methods as the configuration member `oauth` defines them, keyed by provider id:
//   oauth.<provider> = {label, authorizeURL, tokenURL, clientId, clientSecret?, scopes?,
//                       redirect: "auto" | "code", redirectURI?, redirectPort?, redirectPath?,
//                       instructions?, prompts?, params?}
// or a list of such objects. No client is built in: a provider offers OAuth only when the
// configuration, or the member `oauth` of the sidecar's configuration file, names one.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace sidecar::oauth {

using json = nlohmann::json;

struct Method {
  std::string label;
  std::string authorize_url;
  std::string token_url;
  std::string client_id;
  std::optional<std::string> client_secret;
  std::string scope;  // space-separated
  bool code = false;  // the user pastes the code the provider shows; else the redirect ("auto")
  std::string redirect_uri;         // "code": where the provider shows the code
  std::uint16_t redirect_port = 0;  // "auto": 0 picks a free port
  std::string redirect_path = "/callback";
  std::string instructions;
  json prompts = json::array();               // ProviderAuthPrompt records, as configured
  std::map<std::string, std::string> params;  // further query parameters of the authorization
};

// The methods configured for one provider, in order (a malformed entry is left out).
std::vector<Method> methods(const json& config, const std::string& provider_id);

// GET /provider/auth: each provider's API-key method, then its configured OAuth methods.
json auth_methods(const json& config);

// The member `oauth` of a configuration file's document, without the providers whose entry
// cannot be used (each is logged).
json file_member(const json& document);
// The member `oauth` of `$XDG_CONFIG_HOME/velmora/velmora.json`, read once, at first use.
const json& file_methods();
// The configuration with `file` (a member as file_member gives it) under its own `oauth`: a
// provider that the stored member names keeps only its stored methods.
json with_file_methods(json config, const json& file = file_methods());

// Why the member `oauth` cannot be stored, or nullopt when it can.
std::optional<std::string> config_error(const json& member);

// The configuration with every client secret masked, as it may be answered.
json mask_client_secrets(json config);
// Keeps stored client secrets that a patch sends back masked.
json restore_masked_client_secrets(json patch, const json& current);

}  // namespace sidecar::oauth
