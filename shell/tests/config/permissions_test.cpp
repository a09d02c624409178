#include <gtest/gtest.h>

#include "config/app_config.hpp"
#include "framework/plugins/opener.hpp"

namespace velmora::config {
namespace {

struct Call {
  std::string_view key;
  std::string_view window;
  bool allowed;
};

TEST(PermissionSet, GrantsPerWindow) {
  auto set = permission_set();
  for (const Call& c : std::vector<Call>{
           {"plugin:window|close", "main", true},
           {"plugin:window|close", "loading", false},
           {"plugin:event|emit", "main", true},
           {"plugin:event|emit", "loading", true},
           {"plugin:event|listen", "loading", true},
           {"plugin:event|unlisten", "loading", true},
           {"plugin:event|emit_to", "main", true},
           {"plugin:event|emit_to", "loading", false},
           {"plugin:os|locale", "main", false},
           {"plugin:os|platform", "main", false},
           {"plugin:os|locale", "loading", false},
           {"plugin:clipboard-manager|read_text", "main", false},
           {"plugin:http|fetch", "main", false},
           {"plugin:window|set_size", "main", false},
           {"plugin:window|center", "main", false},
           {"plugin:deep-link|get_current", "main", true},
           {"plugin:deep-link|register", "main", false},
           {"plugin:store|load", "main", true},
           {"plugin:store|load", "loading", false},
           {"plugin:updater|download_and_install", "main", true},
           {"plugin:decorations|show_snap_overlay", "main", true},
           {"plugin:app|framework_version", "main", true},
           {"plugin:window|close", "settings", false},
           {"plugin:window|close", "mainx", false},
           {"plugin:window|close", "", false},
       }) {
    auto checked = set.check(c.key, c.window, c.window);
    EXPECT_EQ(bool(checked), c.allowed) << c.key << " from " << c.window;
    if (!checked) {
      EXPECT_EQ(checked.error().message, "Command " + std::string(c.key) + " not allowed by ACL");
    }
  }
}

TEST(PermissionSet, HoldsTheResolvedListsAndNoDenials) {
  auto set = permission_set();
  EXPECT_EQ(set.allowed().size(), 149u);
  EXPECT_TRUE(set.denied().empty());
  for (const auto& [key, entries] : set.allowed()) {
    bool event = key == "plugin:event|listen" || key == "plugin:event|unlisten" ||
                 key == "plugin:event|emit";
    EXPECT_EQ(entries.size(), event ? 2u : 1u) << key;
  }
}

TEST(PermissionSet, OpenerScopeAllowsWebMailAndPhoneOnly) {
  auto set = permission_set();
  const fw::Scope* scope = set.global_scope("opener");
  ASSERT_NE(scope, nullptr);
  for (auto url : {"https://example.org/a?b", "http://localhost:1", "mailto:a@b.c", "tel:+4912",
                   "HTTPS://upper.case", "Mailto:a@b.c"}) {
    EXPECT_TRUE(fw::plugins::url_in_scope(scope, url)) << url;
  }
  for (auto url : {"file:///etc/passwd", "javascript:alert(1)", "velmora-app://localhost/",
                   "ftp://x", "JavaScript:alert(1)", "FILE:///etc/passwd"}) {
    EXPECT_FALSE(fw::plugins::url_in_scope(scope, url)) << url;
  }
}

TEST(GlobMatch, MatchesTheWholeLabel) {
  struct Case {
    std::string_view pattern, text;
    bool matches;
  };
  for (const Case& c : std::vector<Case>{{"main", "main", true},
                                         {"main", "main2", false},
                                         {"main*", "main2", true},
                                         {"*", "", true},
                                         {"m?in", "main", true},
                                         {"[lm]ain", "main", true},
                                         {"[!m]ain", "main", false},
                                         {"https://*", "https://a/b", true},
                                         {"https://*", "http://a", false}}) {
    EXPECT_EQ(fw::glob_match(c.pattern, c.text), c.matches) << c.pattern << " ~ " << c.text;
  }
}

TEST(AppContext, IdentityAndPluginSettings) {
  auto context = build_app_context(make_asset_provider({}));
  EXPECT_EQ(context->identity.product_name, "Velmora");
  EXPECT_EQ(context->identity.identifier, "com.velmora.center");
  EXPECT_EQ(context->package.version.text(), "4.0.4");
  EXPECT_EQ(context->package.description, "Velmora Command Center");
  EXPECT_EQ(context->package.package_name, "velmora-desktop-command");
  EXPECT_EQ(context->content_security_policy->size(), 194u);
  EXPECT_EQ(context->plugin_settings["deep-link"],
            nlohmann::json::parse(R"({"desktop": {"schemes": ["velmora"]}})"));
  const auto& updater = context->plugin_settings["updater"];
  ASSERT_EQ(updater["endpoints"].size(), 1u);
  std::string endpoint = updater["endpoints"][0];
  EXPECT_EQ(endpoint.rfind("https://", 0), 0u);
  EXPECT_TRUE(endpoint.ends_with("/v4/latest-desktop.json"));
  EXPECT_EQ(updater["pubkey"].get<std::string>().size(), 152u);
  EXPECT_EQ(context->default_icon.size(), 4096u);
  EXPECT_FALSE(context->dev_origin);
  EXPECT_FALSE(context->devtools);
}

}  // namespace
}  // namespace velmora::config
