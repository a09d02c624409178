#include "mcp/config.hpp"

#include "providers/catalog.hpp"

namespace sidecar::mcp {
namespace {

constexpr const char* kMember = "mcp";

std::optional<std::string> entry_error(const std::string& where, const json& entry) {
  if (!entry.is_object()) return where + " must be an object";
  auto type = entry.find("type");
  if (type == entry.end() || (*type != "stdio" && *type != "http" && *type != "sse"))
    return where + ".type must be \"stdio\", \"http\" or \"sse\"";
  if (*type == "stdio") {
    auto command = entry.find("command");
    if (command == entry.end() || !command->is_array() || command->empty())
      return where + ".command must be a list of texts: the program, then its arguments";
    for (const auto& part : *command) {
      if (!part.is_string()) return where + ".command must be a list of texts";
    }
    if ((*command)[0].get<std::string>().empty()) return where + ".command names no program";
    if (auto env = entry.find("env"); env != entry.end() && !env->is_null()) {
      if (!env->is_object()) return where + ".env must be an object of texts";
      for (const auto& [name, value] : env->items()) {
        if (!value.is_string()) return where + ".env." + name + " must be a text";
        if (name.empty() || name.find('=') != std::string::npos ||
            name.find('\0') != std::string::npos)
          return where + ".env holds a variable name that cannot be set";
      }
    }
    return std::nullopt;
  }
  auto url = entry.find("url");
  if (url == entry.end() || !url->is_string() || !providers::http_url_host(url->get<std::string>()))
    return where + ".url must be an http:// or https:// URL";
  return std::nullopt;
}

ServerConfig parse(const std::string& name, const json& entry) {
  ServerConfig server;
  server.name = name;
  std::string type = entry["type"].get<std::string>();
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

}  // namespace

std::optional<std::string> name_error(std::string_view name) {
  if (name.empty()) return "the server name is empty";
  if (name == "." || name == "..") return "the server name may not be \".\" or \"..\"";
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f) return "the server name holds control characters";
  }
  return std::nullopt;
}

std::optional<ServerConfig> server_config(const json& config, const std::string& name) {
  auto member = config.find(kMember);
  if (member == config.end() || !member->is_object()) return std::nullopt;
  auto entry = member->find(name);
  if (entry == member->end() || name_error(name) || entry_error(name, *entry)) return std::nullopt;
  return parse(name, *entry);
}

std::vector<std::string> configured_names(const json& config) {
  std::vector<std::string> names;
  auto member = config.find(kMember);
  if (member == config.end() || !member->is_object()) return names;
  for (const auto& [name, entry] : member->items()) {
    if (!name_error(name)) names.push_back(name);
  }
  return names;
}

std::optional<std::string> config_error(const json& member) {
  if (!member.is_object()) return std::string(kMember) + " must be an object";
  for (const auto& [name, entry] : member.items()) {
    if (auto error = name_error(name)) return std::string(kMember) + ": " + *error;
    if (auto error = entry_error(std::string(kMember) + "." + name, entry)) return error;
  }
  return std::nullopt;
}

}  // namespace sidecar::mcp
