// The permission check of plugin commands: resolved lists of allowed and denied command keys
// ("plugin:<plugin>|<command>"), each entry bound to window patterns and the application's own
// pages, and the plugins' global scopes. Built once at start-up and read-only afterwards.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

namespace velmora::fw {

// Whose pages an entry admits. Remote pages are never admitted by this application.
enum class OriginKind { Local };

struct AclEntry {
  std::vector<std::string> windows;  // glob patterns matched against the whole label
  std::vector<std::string> webviews;
  OriginKind origin = OriginKind::Local;
};

struct Scope {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

class PermissionSet {
 public:
  void allow(std::string key, AclEntry entry) {
    allowed_[std::move(key)].push_back(std::move(entry));
  }
  void deny(std::string key, AclEntry entry) {
    denied_[std::move(key)].push_back(std::move(entry));
  }
  void set_global_scope(std::string plugin, Scope scope) {
    global_scopes_[std::move(plugin)] = std::move(scope);
  }

  // Succeeds when `key`, called from the window `window` (a page of our own scheme), may run;
  // else "Command {key} not allowed by ACL".
  Result<void> check(std::string_view key, std::string_view window, std::string_view webview) const;
  const Scope* global_scope(std::string_view plugin) const;

  const std::map<std::string, std::vector<AclEntry>, std::less<>>& allowed() const {
    return allowed_;
  }
  const std::map<std::string, std::vector<AclEntry>, std::less<>>& denied() const {
    return denied_;
  }

 private:
  std::map<std::string, std::vector<AclEntry>, std::less<>> allowed_;
  std::map<std::string, std::vector<AclEntry>, std::less<>> denied_;
  std::map<std::string, Scope, std::less<>> global_scopes_;
};

// Shell-style glob over the whole text: "*" any run, "?" one character, "[...]" a set.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace velmora::fw
