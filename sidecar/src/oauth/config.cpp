/*
 * Checks, reads and merges the OAuth sign-in methods of a configuration. entry_error() holds the
 * rules for one entry; config_error() applies them with a path for the message, and methods()
 * applies them again and passes just the accepted entries to parse(), which relies on that. The
 * configuration file's member goes through config_error() provider by provider, is kept for the
 * life of the process and is laid under the stored configuration. Client secrets are masked on the
 * way out, and a mask that comes back is exchanged for the stored secret at the same provider and
 * position.
 */
#include "oauth/config.hpp"

#include <array>
#include <fstream>
#include <sstream>
#include <string_view>

#include "app/log.hpp"
#include "providers/catalog.hpp"
#include "tasks/agent_config.hpp"

namespace sidecar::oauth {
namespace {

// Parameters the authorization request sets itself.
constexpr std::array<std::string_view, 7> kReserved = {
    "response_type", "client_id",      "redirect_uri",         "scope",
    "state",         "code_challenge", "code_challenge_method"};

bool reserved(std::string_view name) {
  for (auto own : kReserved) {
    if (name == own) return true;
  }
  return false;
}

// A missing member, a null and a value of another type all read as the empty text, so callers that
// must tell them apart look at the entry themselves.
std::string text(const json& entry, const char* name) {
  auto found = entry.find(name);
  return found != entry.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The entries of one provider: a list, or one object.
std::vector<json> entries_of(const json& value) {
  // A lone object counts as a list of one, so its position is 0; any other type holds no entries.
  if (value.is_array()) return {value.begin(), value.end()};
  if (value.is_object()) return {value};
  return {};
}

// Returns the first problem found, or nullopt for a usable prompt. `where` is the path put before
// the message, such as oauth.<id>[0].prompts[1].
std::optional<std::string> prompt_error(const std::string& where, const json& prompt) {
  if (!prompt.is_object()) return where + " must be an object";
  auto type = prompt.find("type");
  if (type == prompt.end() || (*type != "text" && *type != "select"))
    return where + ".type must be \"text\" or \"select\"";
  auto key = prompt.find("key");
  if (key == prompt.end() || !key->is_string() || key->get<std::string>().empty())
    return where + ".key must be a non-empty text";
  // The answer to a prompt becomes a query parameter under this key, so it may not share a name
  // with one that the authorization request fills in.
  if (reserved(key->get<std::string>()))
    return where + ".key names a parameter the sign-in sets itself";
  if (auto message = prompt.find("message"); message == prompt.end() || !message->is_string())
    return where + ".message must be a text";
  if (auto placeholder = prompt.find("placeholder");
      placeholder != prompt.end() && !placeholder->is_string())
    return where + ".placeholder must be a text";
  if (auto options = prompt.find("options"); options != prompt.end()) {
    if (!options->is_array()) return where + ".options must be a list";
    for (const auto& option : *options) {
      if (!option.is_object() || !option.contains("label") || !option["label"].is_string() ||
          !option.contains("value") || !option["value"].is_string())
        return where + ".options must hold {label, value} texts";
    }
  }
  return std::nullopt;
}

// Returns the first broken rule, or nullopt. Both storing a configuration and reading its methods
// pass through here, so a stricter rule also makes entries that are already stored disappear from
// methods().
std::optional<std::string> entry_error(const std::string& where, const json& entry) {
  if (!entry.is_object()) return where + " must be an object";
  for (const char* field : {"authorizeURL", "tokenURL"}) {
    auto value = entry.find(field);
    if (value == entry.end() || !value->is_string() ||
        !providers::http_url_host(value->get<std::string>()))
      return where + "." + field + " must be an http:// or https:// URL";
  }
  // The code, the verifier and any client secret travel to the token endpoint.
  if (!providers::key_may_travel(entry["tokenURL"].get<std::string>()))
    return where + ".tokenURL must be https://, or http:// to this machine";
  if (text(entry, "clientId").empty()) return where + ".clientId must be a non-empty text";
  for (const char* field : {"label", "clientSecret", "instructions", "redirectPath", "scope"}) {
    auto value = entry.find(field);
    if (value != entry.end() && !value->is_null() && !value->is_string())
      return where + "." + field + " must be a text";
  }
  if (auto scopes = entry.find("scopes"); scopes != entry.end() && !scopes->is_null()) {
    if (!scopes->is_array()) return where + ".scopes must be a list of texts";
    for (const auto& scope : *scopes) {
      if (!scope.is_string()) return where + ".scopes must be a list of texts";
    }
  }
  // Only an absent member means "auto". A null or a number is read by text() as the empty text and
  // is refused by the next test.
  std::string redirect = entry.contains("redirect") ? text(entry, "redirect") : "auto";
  if (redirect != "auto" && redirect != "code")
    return where + ".redirect must be \"auto\" or \"code\"";
  // With "code" no listener is opened, so the address the provider sends the browser to has to
  // come from the configuration.
  if (redirect == "code" && !providers::http_url_host(text(entry, "redirectURI")))
    return where + ".redirectURI must be the http:// or https:// URL that shows the code";
  // The range 0 to 65535 is what lets parse() narrow the number to 16 bits without changing it.
  if (auto port = entry.find("redirectPort"); port != entry.end() && !port->is_null()) {
    if (!port->is_number_integer() || port->get<std::int64_t>() < 0 ||
        port->get<std::int64_t>() > 65535)
      return where + ".redirectPort must be a port number (0 for any free port)";
  }
  if (auto path = entry.find("redirectPath"); path != entry.end() && path->is_string()) {
    std::string value = path->get<std::string>();
    // The path is appended to the listener's address and later compared with the part of a request
    // before its '?'. A path holding a '?' could never match there.
    if (value.empty() || value.front() != '/' || value.find_first_of("?# ") != std::string::npos)
      return where + ".redirectPath must be a path beginning with /";
  }
  if (auto prompts = entry.find("prompts"); prompts != entry.end() && !prompts->is_null()) {
    if (!prompts->is_array()) return where + ".prompts must be a list";
    for (std::size_t i = 0; i < prompts->size(); ++i) {
      if (auto error = prompt_error(where + ".prompts[" + std::to_string(i) + "]", (*prompts)[i]))
        return error;
    }
  }
  if (auto params = entry.find("params"); params != entry.end() && !params->is_null()) {
    if (!params->is_object()) return where + ".params must be an object of texts";
    for (const auto& [name, value] : params->items()) {
      if (!value.is_string()) return where + ".params must be an object of texts";
      // params are copied into the authorization query before the sign-in's own parameters, which
      // would overwrite a reserved name without a word; here the user gets told.
      if (reserved(name)) return where + ".params." + name + " is set by the sign-in itself";
    }
  }
  return std::nullopt;
}

// Expects an entry that entry_error() has accepted and does not report problems itself. Optional
// members that are absent or empty get a default here or keep the one in Method.
Method parse(const json& entry) {
  Method method;
  method.label = text(entry, "label");
  if (method.label.empty()) method.label = "OAuth";
  method.authorize_url = text(entry, "authorizeURL");
  method.token_url = text(entry, "tokenURL");
  method.client_id = text(entry, "clientId");
  if (std::string secret = text(entry, "clientSecret"); !secret.empty())
    method.client_secret = secret;
  method.scope = text(entry, "scope");
  // scope and scopes add up to one text separated by spaces: scope "openid" with scopes ["email",
  // "profile"] gives "openid email profile".
  if (auto scopes = entry.find("scopes"); scopes != entry.end() && scopes->is_array()) {
    for (const auto& scope : *scopes) {
      if (!scope.is_string()) continue;
      if (!method.scope.empty()) method.scope += ' ';
      method.scope += scope.get<std::string>();
    }
  }
  // A missing redirect reads as empty and so means "auto", as it does in entry_error().
  method.code = text(entry, "redirect") == "code";
  method.redirect_uri = text(entry, "redirectURI");
  if (auto port = entry.find("redirectPort"); port != entry.end() && port->is_number_integer())
    method.redirect_port = static_cast<std::uint16_t>(port->get<std::int64_t>());
  if (std::string path = text(entry, "redirectPath"); !path.empty()) method.redirect_path = path;
  method.instructions = text(entry, "instructions");
  if (method.instructions.empty()) {
    method.instructions = method.code
                              ? "Melde dich im Browser an und kopiere den angezeigten Code."
                              : "Melde dich im Browser an; Velmora empfängt die Anmeldung selbst.";
  }
  if (auto prompts = entry.find("prompts"); prompts != entry.end() && prompts->is_array())
    method.prompts = *prompts;
  if (auto params = entry.find("params"); params != entry.end() && params->is_object()) {
    for (const auto& [name, value] : params->items()) {
      if (value.is_string()) method.params[name] = value.get<std::string>();
    }
  }
  return method;
}

constexpr const char* kMember = "oauth";

}  // namespace

std::vector<Method> methods(const json& config, const std::string& provider_id) {
  std::vector<Method> out;
  auto member = config.find(kMember);
  if (member == config.end() || !member->is_object()) return out;
  auto entry = member->find(provider_id);
  if (entry == member->end()) return out;
  auto list = entries_of(*entry);
  for (std::size_t i = 0; i < list.size(); ++i) {
    // Only whether there is an error matters here, so the path is left empty. Leaving an entry out
    // moves the later ones up: if the second of three is malformed, the first and third become
    // positions 1 and 2 of a sign-in.
    if (!entry_error("", list[i])) out.push_back(parse(list[i]));
  }
  return out;
}

// The index in each list is the method number that a sign-in is started with. The API key takes
// index 0 and the OAuth methods follow in the order of methods(), which SignIns::do_authorize()
// counts in the same way.
json auth_methods(const json& config) {
  json out = json::object();
  for (const auto& def : providers::provider_defs()) {
    json list = json::array({{{"type", "api"}, {"label", "API key"}}});
    for (const auto& method : methods(config, def.id)) {
      json entry = {{"type", "oauth"}, {"label", method.label}};
      if (!method.prompts.empty()) entry["prompts"] = method.prompts;
      list.push_back(std::move(entry));
    }
    out[def.id] = std::move(list);
  }
  return out;
}

json file_member(const json& document) {
  json out = json::object();
  // A document that could not be parsed is a discarded value and no object, so it ends in the
  // empty result like one without the member.
  auto member = document.is_object() ? document.find(kMember) : document.end();
  if (!document.is_object() || member == document.end()) return out;
  if (!member->is_object()) {
    log::warn("config", "the configuration file's oauth is not an object; it is ignored");
    return out;
  }
  for (const auto& [id, value] : member->items()) {
    // Each provider is checked as a member of its own, so one bad provider does not cost the
    // others. Within a provider it is all or nothing: one malformed entry in its list leaves out
    // the whole list.
    json one = {{id, value}};
    if (auto error = config_error(one)) {
      log::warn("config", "an OAuth entry of the configuration file is left out",
                {{"reason", *error}});
      continue;
    }
    out[id] = value;
  }
  return out;
}

const json& file_methods() {
  // A local static is initialised once, even with several threads calling, and the reference stays
  // valid until the process exits. Later changes to the file are not seen before a restart.
  static const json member = [] {
    auto file = tasks::agent_config_file();
    std::error_code ec;
    // Without a file the member is empty, and with_file_methods() then returns the configuration
    // unchanged.
    if (!file || !std::filesystem::exists(*file, ec)) return json::object();
    std::ifstream in(*file, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    // Comments are allowed, as for the file's watchers and hosts.
    return file_member(json::parse(content.str(), nullptr, false, /*ignore_comments=*/true));
  }();
  return member;
}

json with_file_methods(json config, const json& file) {
  if (!file.is_object() || file.empty()) return config;
  if (!config.is_object()) config = json::object();
  json& member = config[kMember];
  if (!member.is_object()) member = json::object();
  for (const auto& [id, value] : file.items()) {
    // The choice is made per provider and lists are not joined. If the file names a and b and the
    // stored member names b, the result has the file's a and the stored b.
    if (!member.contains(id)) member[id] = value;
  }
  return config;
}

// Takes the value of the member, not the whole configuration, and stops at the first error.
std::optional<std::string> config_error(const json& member) {
  if (!member.is_object()) return std::string(kMember) + " must be an object";
  for (const auto& [id, value] : member.items()) {
    std::string where = std::string(kMember) + "." + id;
    if (!providers::find_provider(id)) return where + " names no known provider";
    if (!value.is_array() && !value.is_object())
      return where + " must be an object or a list of objects";
    auto list = entries_of(value);
    for (std::size_t i = 0; i < list.size(); ++i) {
      // The position appears only for a list, so the path matches what the user wrote:
      // oauth.<id>[1].tokenURL in a list, oauth.<id>.tokenURL for a single object.
      std::string at = value.is_array() ? where + "[" + std::to_string(i) + "]" : where;
      if (auto error = entry_error(at, list[i])) return error;
    }
  }
  return std::nullopt;
}

namespace {

// Calls `visit` with each stored entry of the member (by provider id and position).
template <typename F>
void each_entry(json& member, F visit) {
  // A single object is visited as position 0, the same numbering that stored_entry() uses, so both
  // sides of a comparison mean the same entry. Values of other types are passed over, because a
  // patch may come here unchecked.
  if (!member.is_object()) return;
  for (auto& [id, value] : member.items()) {
    if (value.is_object()) {
      visit(id, 0, value);
    } else if (value.is_array()) {
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i].is_object()) visit(id, i, value[i]);
      }
    }
  }
}

// The pointer leads into `current` and is valid only as long as that is neither changed nor
// destroyed. It is null when the provider, the position or an object at that position is missing.
const json* stored_entry(const json& current, const std::string& id, std::size_t index) {
  auto member = current.find(kMember);
  if (member == current.end() || !member->is_object()) return nullptr;
  auto value = member->find(id);
  if (value == member->end()) return nullptr;
  if (value->is_object()) return index == 0 ? &*value : nullptr;
  if (value->is_array() && index < value->size() && (*value)[index].is_object())
    return &(*value)[index];
  return nullptr;
}

}  // namespace

json mask_client_secrets(json config) {
  auto member = config.find(kMember);
  if (member == config.end()) return config;
  each_entry(*member, [](const std::string&, std::size_t, json& entry) {
    auto secret = entry.find("clientSecret");
    // An empty secret stays empty, so the answer does not look as if one were set.
    if (secret != entry.end() && secret->is_string() && !secret->get<std::string>().empty())
      *secret = providers::mask_key(secret->get<std::string>());
  });
  return config;
}

json restore_masked_client_secrets(json patch, const json& current) {
  auto member = patch.find(kMember);
  if (member == patch.end()) return patch;
  each_entry(*member, [&](const std::string& id, std::size_t index, json& entry) {
    auto secret = entry.find("clientSecret");
    if (secret == entry.end() || !secret->is_string()) return;
    const json* stored = stored_entry(current, id, index);
    if (!stored) return;
    auto old = stored->find("clientSecret");
    if (old == stored->end() || !old->is_string()) return;
    // Only the exact mask of the secret stored at this place is exchanged. A newly typed secret
    // differs from it and is stored as sent; without this step, saving an unchanged form would
    // overwrite the secret with its mask.
    if (secret->get<std::string>() == providers::mask_key(old->get<std::string>())) *secret = *old;
  });
  return patch;
}

}  // namespace sidecar::oauth
