/*
 * Checks and reads the "mcp" member of the configuration, and carries its secrets through a round
 * trip of masking and restoring. Entries pass the checks before they are parsed, because the
 * parser indexes members without looking. For the round trip, values are masked on the way out,
 * and masks that come back unchanged in a patch are replaced by the stored values. The check for
 * leftover masks makes sense only after that restoring, since before it an untouched secret would
 * be reported too.
 */
#include "mcp/config.hpp"

#include <array>

#include "providers/catalog.hpp"

namespace sidecar::mcp {
namespace {

constexpr const char* kMember = "mcp";
// The members of a server entry whose values are secrets: tokens and keys live there.
constexpr std::array<const char*, 2> kSecretMaps = {"env", "headers"};

// Gives the first fault found, or nullopt for a usable entry. `where` is the path put in front of
// the message, such as "mcp.files".
std::optional<std::string> entry_error(const std::string& where, const json& entry) {
  if (!entry.is_object()) return where + " must be an object";
  auto type = entry.find("type");
  // A type that is not a string compares unequal to all three texts, so it is refused here as
  // well.
  if (type == entry.end() || (*type != "stdio" && *type != "http" && *type != "sse"))
    return where + ".type must be \"stdio\", \"http\" or \"sse\"";
  if (*type == "stdio") {
    auto command = entry.find("command");
    if (command == entry.end() || !command->is_array() || command->empty())
      return where + ".command must be a list of texts: the program, then its arguments";
    for (const auto& part : *command) {
      if (!part.is_string()) return where + ".command must be a list of texts";
    }
    // Indexing is possible because the list was found not empty and its parts were found to be
    // strings.
    if ((*command)[0].get<std::string>().empty()) return where + ".command names no program";
    if (auto env = entry.find("env"); env != entry.end() && !env->is_null()) {
      if (!env->is_object()) return where + ".env must be an object of texts";
      for (const auto& [name, value] : env->items()) {
        if (!value.is_string()) return where + ".env." + name + " must be a text";
        // The environment holds NAME=value texts ended by a zero byte. A variable "A=B" set to "c"
        // would read as A with the value "B=c", and a zero byte would cut the text short.
        if (name.empty() || name.find('=') != std::string::npos ||
            name.find('\0') != std::string::npos)
          return where + ".env holds a variable name that cannot be set";
      }
    }
    return std::nullopt;
  }
  auto url = entry.find("url");
  // Both remote kinds need a URL; the host itself is not used here, only whether one was found.
  if (url == entry.end() || !url->is_string() || !providers::http_url_host(url->get<std::string>()))
    return where + ".url must be an http:// or https:// URL";
  return std::nullopt;
}

// Call only after entry_error has passed the entry: indexing a constant JSON object by a missing
// key is undefined, and get throws on a wrong type.
ServerConfig parse(const std::string& name, const json& entry) {
  ServerConfig server;
  server.name = name;
  std::string type = entry["type"].get<std::string>();
  // Http is what remains once the other two are ruled out, which relies on the earlier check of
  // the type.
  server.kind = type == "stdio" ? Kind::Stdio : type == "sse" ? Kind::Sse : Kind::Http;
  if (server.kind == Kind::Stdio) {
    for (const auto& part : entry["command"]) server.command.push_back(part.get<std::string>());
    if (auto env = entry.find("env"); env != entry.end() && env->is_object()) {
      for (const auto& [key, value] : env->items()) server.env.emplace_back(key, value);
    }
  } else {
    server.url = entry["url"].get<std::string>();
  }
  return server;
}

// Calls `visit(server, map, name, value)` for every text value of a secret map in `member`.
template <typename Member, typename Visit>
void each_secret(Member& member, Visit visit) {
  // The member's type is deduced, so one walk serves visitors that change values in place and a
  // visitor that only reads a constant member. Parts of the wrong shape are passed over, not
  // reported.
  if (!member.is_object()) return;
  for (auto& [server, entry] : member.items()) {
    if (!entry.is_object()) continue;
    for (const char* map : kSecretMaps) {
      auto values = entry.find(map);
      if (values == entry.end() || !values->is_object()) continue;
      for (auto& [name, value] : values->items()) {
        // Visitors take the value as a string without checking, so other types must not reach
        // them.
        if (value.is_string()) visit(server, map, name, value);
      }
    }
  }
}

// Points into `current`, so the result is valid only while that object lives unchanged. Null means
// that a level of the path is missing or of the wrong type.
const json* stored_value(const json& current, const std::string& server, const char* map,
                         const std::string& name) {
  auto member = current.find(kMember);
  if (member == current.end() || !member->is_object()) return nullptr;
  auto entry = member->find(server);
  if (entry == member->end() || !entry->is_object()) return nullptr;
  auto values = entry->find(map);
  if (values == entry->end() || !values->is_object()) return nullptr;
  auto value = values->find(name);
  return value != values->end() && value->is_string() ? &*value : nullptr;
}

}  // namespace

std::optional<std::string> name_error(std::string_view name) {
  if (name.empty()) return "the server name is empty";
  if (name == "." || name == "..") return "the server name may not be \".\" or \"..\"";
  // Taken as unsigned, the bytes of UTF-8 characters are 0x80 or more and pass; a space, 0x20,
  // passes too.
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f) return "the server name holds control characters";
  }
  return std::nullopt;
}

std::optional<ServerConfig> server_config(const json& config, const std::string& name) {
  auto member = config.find(kMember);
  if (member == config.end() || !member->is_object()) return std::nullopt;
  auto entry = member->find(name);
  // The end test must come first, as the last check dereferences the entry. A missing server and a
  // faulty one both give nullopt; config_error gives the reason.
  if (entry == member->end() || name_error(name) || entry_error(name, *entry)) return std::nullopt;
  return parse(name, *entry);
}

std::vector<std::string> configured_names(const json& config) {
  std::vector<std::string> names;
  auto member = config.find(kMember);
  if (member == config.end() || !member->is_object()) return names;
  for (const auto& [name, entry] : member->items()) {
    // Only the name is checked, so the list can hold servers for which server_config gives
    // nullopt.
    if (!name_error(name)) names.push_back(name);
  }
  return names;
}

// Takes the value of the "mcp" member, not the whole configuration. An entry "files" of type
// "stdio" with an empty command gives a message that starts with "mcp.files.command".
std::optional<std::string> config_error(const json& member) {
  if (!member.is_object()) return std::string(kMember) + " must be an object";
  for (const auto& [name, entry] : member.items()) {
    if (auto error = name_error(name)) return std::string(kMember) + ": " + *error;
    if (auto error = entry_error(std::string(kMember) + "." + name, entry)) return error;
  }
  return std::nullopt;
}

json mask_secrets(json config) {
  auto member = config.find(kMember);
  if (member == config.end()) return config;
  each_secret(*member, [](const std::string&, const char*, const std::string&, json& value) {
    // An empty value stays empty, so it can be told apart from a secret that is set.
    if (!value.get_ref<const std::string&>().empty())
      value = providers::mask_key(value.get<std::string>());
  });
  return config;
}

json restore_masked_secrets(json patch, const json& current) {
  auto member = patch.find(kMember);
  if (member == patch.end()) return patch;
  each_secret(*member, [&](const std::string& server, const char* map, const std::string& name,
                           json& value) {
    const json* stored = stored_value(current, server, map, name);
    // A value equal to the mask of the stored secret counts as untouched; a different one is kept
    // as new. Under a renamed server or key nothing stored is found, so the mask stays and
    // masked_value_error reports it.
    if (stored && value == providers::mask_key(stored->get<std::string>())) value = *stored;
  });
  return patch;
}

std::optional<std::string> masked_value_error(const json& member) {
  std::optional<std::string> error;
  each_secret(member, [&](const std::string& server, const char* map, const std::string& name,
                          const json& value) {
    // The walk cannot be stopped early, so later finds are ignored and the first one is kept. The
    // message names the place, such as mcp.files.env.TOKEN, and leaves out the value.
    if (!error && providers::looks_masked(value.get<std::string>())) {
      error = std::string(kMember) + "." + server + "." + map + "." + name +
              " is a masked value that is not stored; enter the value itself";
    }
  });
  return error;
}

}  // namespace sidecar::mcp
