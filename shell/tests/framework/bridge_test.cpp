/*
 * Sends JSON messages to a Desktop as the page of a named window would, and compares the JSON
 * replies. A message passes from call through call_text to the bridge with a window label and a
 * page address, and the reply holds either "value" or "error" beside "ok". Refusals are covered by
 * page address, message shape, window permission, command name and arguments; the store and event
 * tests then follow state that lasts from one call to the next.
 */
#include <gtest/gtest.h>

#include "config/app_config.hpp"
#include "framework/desktop.hpp"
#include "framework/main_thread.hpp"
#include "framework/plugins/plugins.hpp"
#include "lib/commands.hpp"
#include "support/bridge_call.hpp"
#include "support/temp_dir.hpp"

namespace velmora::fw {
namespace {

using nlohmann::json;

constexpr std::string_view kPage = "velmora-app://localhost/";

// A desktop that is not running: the bridge, the permission check, the plugins and the system
// commands answer as they do in the shell; answers arrive through the main loop.
class Bridge : public ::testing::Test {
 protected:
  // The order of these members matters: the configuration folder is derived from home, and the
  // variable is set before the app is created, so that stores are written below the temporary
  // folder.
  testing::TempDir home;
  testing::ScopedEnv config{"XDG_CONFIG_HOME", (home / "config").string()};
  AppHandle app = App::create({"Velmora", "com.velmora.center", "4.0.4"}, 2);
  std::shared_ptr<Desktop> desktop;

  void SetUp() override {
    mark_main_thread();
    desktop =
        std::make_shared<Desktop>(app, config::build_app_context(config::make_asset_provider({})));
    // Only these three plugins are registered, which is why a granted command of another one, such
    // as plugin:menu|new, ends as not found.
    desktop->add_plugin(plugins::make_event_plugin());
    desktop->add_plugin(plugins::make_store_plugin());
    desktop->add_plugin(plugins::make_app_plugin());
    desktop->set_command_handler([](InvokeRequest& request) { return invoke_handler(request); });
  }

  json call(const std::string& window, const json& message, std::string_view uri = kPage) {
    return call_text(window, message.dump(), uri);
  }

  // Takes raw text so that a test can also send something that isn't JSON.
  json call_text(const std::string& window, const std::string& message,
                 std::string_view uri = kPage) {
    return testing::call_bridge(*desktop, window, message, uri);
  }

  static json invoke(std::string cmd, json payload = json::object()) {
    return {{"cmd", std::move(cmd)}, {"payload", std::move(payload)}};
  }
  static json refused(const std::string& error) { return {{"ok", false}, {"error", error}}; }
  static json answered(const json& value) { return {{"ok", true}, {"value", value}}; }
};

TEST_F(Bridge, PluginCommandsAreCheckedForTheCallingWindow) {
  EXPECT_EQ(call("loading", invoke("plugin:store|load", {{"path", "x.json"}})),
            refused("Command plugin:store|load not allowed by ACL"));
  // Refused before the plugin ran: no store was opened.
  EXPECT_EQ(call("main", invoke("plugin:store|get_store", {{"path", "x.json"}})),
            answered(nullptr));
  EXPECT_EQ(call("main", invoke("plugin:app|name")), answered("Velmora"));
  EXPECT_EQ(call("main", invoke("plugin:app|version")), answered("4.0.4"));
  EXPECT_EQ(call("loading", invoke("plugin:app|name")),
            refused("Command plugin:app|name not allowed by ACL"));
  // No os plugin is registered either, yet the answer is about permission: the check comes before
  // the search for a plugin, so an ungranted name never reaches "not found".
  EXPECT_EQ(call("main", invoke("plugin:os|locale")),
            refused("Command plugin:os|locale not allowed by ACL"));
}

TEST_F(Bridge, UnknownCommandsAreNotFound) {
  // Names match exactly, including case and trailing spaces. The refusal quotes the name
  // unchanged, hence the two spaces before "not found" in the next case.
  EXPECT_EQ(call("main", invoke("Get_Wsl_Config")), refused("Command Get_Wsl_Config not found"));
  EXPECT_EQ(call("main", invoke("get_wsl_config ")), refused("Command get_wsl_config  not found"));
  // Granted, but no plugin of this shell answers it.
  EXPECT_EQ(call("main", invoke("plugin:menu|new")), refused("Command plugin:menu|new not found"));
}

TEST_F(Bridge, SystemCommandsAnswerEveryWindow) {
  for (const char* window : {"main", "loading", "other"}) {
    EXPECT_EQ(call(window, invoke("get_display_backend")), answered(nullptr)) << window;
  }
  // The complaint about a missing argument shows that the loading window got as far as the
  // command, with no permission refusal on the way.
  EXPECT_EQ(call("loading", invoke("set_wsl_config")),
            refused("invalid args `config` for command `set_wsl_config`: command set_wsl_config "
                    "missing required key config"));
}

TEST_F(Bridge, BytesPayloadsReachTheCommandAsBytes) {
  // A command that needs a named argument can't take it from bytes, while one without arguments
  // ignores them. Text that isn't base64 fails even for the latter.
  EXPECT_EQ(call("main", {{"cmd", "set_wsl_config"}, {"bytes", "AAEC"}}),
            refused("invalid args `config` for command `set_wsl_config`: command set_wsl_config "
                    "expected a value for key config but the IPC call used a bytes payload"));
  EXPECT_EQ(call("main", {{"cmd", "get_display_backend"}, {"bytes", "AAEC"}}), answered(nullptr));
  EXPECT_EQ(call("main", {{"cmd", "get_display_backend"}, {"bytes", "*not base64*"}})["ok"], false);
}

TEST_F(Bridge, CallsFromOtherPagesAndMalformedMessagesAreRefused) {
  // The second address starts with the accepted scheme and host name but continues it, so
  // comparing a bare prefix would let it in. An empty address is refused too.
  for (auto uri : {"https://example.org/", "velmora-app://localhostx/", "file:///tmp/x.html",
                   "http://127.0.0.1:1422/", ""}) {
    auto answer = call("main", invoke("plugin:app|name"), uri);
    EXPECT_EQ(answer["ok"], false) << uri;
    EXPECT_EQ(answer["error"], "Calls are accepted only from the application's own pages") << uri;
  }
  EXPECT_EQ(call("main", invoke("plugin:app|name"), "velmora-app://localhost")["ok"], true);
  EXPECT_EQ(call_text("main", "not json"), refused("The call is not a bridge message"));
  // Valid JSON whose "cmd" isn't a string gets the same answer as text that doesn't parse.
  EXPECT_EQ(call_text("main", R"({"cmd": 4})"), refused("The call is not a bridge message"));
}

TEST_F(Bridge, StoresLiveBelowTheDataFolder) {
  auto rid = call("main", invoke("plugin:store|load", {{"path", "velmora.global.dat"}}))["value"];
  ASSERT_TRUE(rid.is_number()) << rid;
  // Loading the same path again returns the same id, so both callers share one open store.
  EXPECT_EQ(call("main", invoke("plugin:store|load", {{"path", "velmora.global.dat"}}))["value"],
            rid);
  // The answer is a pair of value and whether the key exists: [null, false] before the set below
  // and ["de", true] after it. The flag tells a missing key from a stored null.
  EXPECT_EQ(call("main", invoke("plugin:store|get", {{"rid", rid}, {"key", "language"}})),
            answered(json::array({nullptr, false})));
  EXPECT_EQ(call("main",
                 invoke("plugin:store|set", {{"rid", rid}, {"key", "language"}, {"value", "de"}})),
            answered(nullptr));
  EXPECT_EQ(call("main", invoke("plugin:store|get", {{"rid", rid}, {"key", "language"}})),
            answered(json::array({"de", true})));
  // Parsed from text because nested braces holding a string and a value would build a JSON object,
  // not a list of pairs.
  EXPECT_EQ(call("main", invoke("plugin:store|entries", {{"rid", rid}})),
            answered(json::parse(R"([["language", "de"]])")));
  // The file is read only after an explicit save; its folder is named after the identifier given
  // to App::create.
  EXPECT_EQ(call("main", invoke("plugin:store|save", {{"rid", rid}})), answered(nullptr));
  auto file = home / "config" / "com.velmora.center" / "velmora.global.dat";
  EXPECT_EQ(json::parse(testing::read_file(file)), json::parse(R"({"language": "de"})"));

  // In "a/../../b" the first ".." only undoes "a" and the second leaves the data folder, so
  // looking at the start of the path isn't enough.
  for (auto path : {"../escape.json", "/etc/passwd", "a/../../b", ""}) {
    auto answer = call("main", invoke("plugin:store|load", {{"path", path}}));
    EXPECT_EQ(answer["ok"], false) << path;
  }
  EXPECT_EQ(call("main", invoke("plugin:store|get", {{"rid", 999}, {"key", "a"}})),
            refused("resource id 999 is invalid"));
}

TEST_F(Bridge, PageEventsReachTheShellsListeners) {
  std::vector<std::string> seen;
  app->events().listen("loading-window-complete", EventTarget::app(),
                       [&seen](const std::string& payload) { seen.push_back(payload); });
  EXPECT_EQ(call("loading", invoke("plugin:event|emit",
                                   {{"event", "loading-window-complete"}, {"payload", nullptr}})),
            answered(nullptr));
  // Listeners receive the payload as JSON text, so a null arrives as the string "null".
  EXPECT_EQ(seen, std::vector<std::string>{"null"});

  auto id = call("loading", invoke("plugin:event|listen",
                                   {{"event", "sqlite-migration-progress"}, {"handler", 7}}));
  ASSERT_TRUE(id["value"].is_number());
  EXPECT_EQ(app->events().listener_count("sqlite-migration-progress"), 1u);
  // A page removes only listeners of its own window.
  call("main", invoke("plugin:event|unlisten", {{"event", "x"}, {"eventId", id["value"]}}));
  EXPECT_EQ(app->events().listener_count("sqlite-migration-progress"), 1u);
  // The event name "x" doesn't match the one listened to, yet the listener goes: the id and the
  // calling window decide.
  call("loading", invoke("plugin:event|unlisten", {{"event", "x"}, {"eventId", id["value"]}}));
  EXPECT_EQ(app->events().listener_count("sqlite-migration-progress"), 0u);
}

}  // namespace
}  // namespace velmora::fw
