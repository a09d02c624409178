// The opener: URLs and folders go to the system's default handlers, never through a shell.
#include "opener.hpp"

#include <gio/gio.h>

#include <cctype>
#include <filesystem>

#include "framework/desktop.hpp"
#include "plugins.hpp"

namespace velmora::fw::plugins {

namespace {

// Turns GLib's boolean and out-parameter into a Result. The GError belongs to the caller, so its
// message is copied into a string before g_error_free releases it.
Result<void> launch_uri(const std::string& uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    std::string message = error != nullptr ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    return fail(message);
  }
  return {};
}

class OpenerPlugin : public CommandPlugin {
 public:
  OpenerPlugin() : CommandPlugin("opener") {
    add("open_url", [](PluginCall& call) {
      auto url = text_argument(call, "url");
      if (!url) return reject(call, url.error().message);
      auto opened = open_url_in_scope(call.desktop, *url);
      if (!opened) return reject(call, opened.error().message);
      resolve_null(call);
    });
    add("reveal_item_in_dir", [](PluginCall& call) {
      auto path = text_argument(call, "path");
      if (!path) return reject(call, path.error().message);
      // The error_code form of exists keeps a failed lookup from throwing; such a path then reads
      // as not existing and is rejected.
      std::error_code ec;
      std::filesystem::path item(*path);
      if (!item.is_absolute() || !std::filesystem::exists(item, ec)) {
        return reject(call, "path does not exist: " + *path);
      }
      // The folder is opened, not the item: for /data/docs/a.txt the URI is that of /data/docs.
      // GLib allocates the string, or returns null when it cannot convert the path, so it is freed
      // after the launch and before the result is examined.
      gchar* uri = g_filename_to_uri(item.parent_path().c_str(), nullptr, nullptr);
      auto opened = launch_uri(uri != nullptr ? uri : "");
      g_free(uri);
      if (!opened) return reject(call, opened.error().message);
      resolve_null(call);
    });
  }
};

}  // namespace

namespace {

// Schemes are case-insensitive; the patterns name them in lower case.
std::string with_lower_case_scheme(std::string_view url) {
  // A text without a colon, or with a character before it that no scheme may hold, comes back
  // unchanged. Just the part before the first colon is lowered, since the rest may be
  // case-sensitive: "MailTo:Team" becomes "mailto:Team".
  std::string text(url);
  auto colon = text.find(':');
  if (colon == std::string::npos) return text;
  for (std::size_t i = 0; i < colon; ++i) {
    char c = text[i];
    bool scheme_char =
        std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    if (!scheme_char) return text;
  }
  for (std::size_t i = 0; i < colon; ++i) {
    text[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
  }
  return text;
}

}  // namespace

// Deny entries are tried before allow entries, so a URL that matches both lists is refused. A null
// scope or a URL that matches neither list is refused too.
bool url_in_scope(const Scope* scope, std::string_view raw_url) {
  if (scope == nullptr) return false;
  const std::string url = with_lower_case_scheme(raw_url);
  auto matches = [&url](const nlohmann::json& entry) {
    // An entry that is not an object with a string "url" counts as no match, in either list.
    if (!entry.is_object() || !entry.contains("url") || !entry["url"].is_string()) return false;
    return glob_match(entry["url"].get<std::string>(), url);
  };
  for (const auto& entry : scope->deny) {
    if (matches(entry)) return false;
  }
  for (const auto& entry : scope->allow) {
    if (matches(entry)) return true;
  }
  return false;
}

// The scope is looked up as "opener" whichever plugin calls. The string launched has the same
// lowered scheme as the one the patterns were matched against, so check and launch agree.
Result<void> open_url_in_scope(Desktop& desktop, std::string_view url) {
  if (!url_in_scope(desktop.context().permissions.global_scope("opener"), url)) {
    return fail("Not allowed to open url " + std::string(url));
  }
  return launch_uri(with_lower_case_scheme(url));
}

std::unique_ptr<Plugin> make_opener_plugin() {
  return std::make_unique<OpenerPlugin>();
}

// The argument is named "path" but is handled as a URL: a plain file path opens only when an allow
// pattern matches its text.
std::unique_ptr<Plugin> make_shell_plugin() {
  auto plugin = std::make_unique<CommandPlugin>("shell");
  // The shell plugin's open takes the same URL scope as the opener.
  plugin->add("open", [](PluginCall& call) {
    auto path = text_argument(call, "path");
    if (!path) return reject(call, path.error().message);
    auto opened = open_url_in_scope(call.desktop, *path);
    if (!opened) return reject(call, opened.error().message);
    resolve_null(call);
  });
  return plugin;
}

}  // namespace velmora::fw::plugins
