/*
 * Holds the command registry and the dispatcher to one list. The first test compares the
 * registered specs, in order, with a written table and checks the types collected along the way.
 * The second sends a bytes payload to each registered name and compares the answer with a table of
 * its own. A command that is added, dropped, moved or wired to the wrong handler therefore shows
 * up in one of them.
 */
#include <gtest/gtest.h>

#include <map>

#include "lib/commands.hpp"
#include "support/dispatch.hpp"
#include "support/temp_dir.hpp"

namespace velmora {
namespace {

// The registry the interface's bindings are rendered from, and the dispatcher, agree on the
// 19 commands, their order and how each runs.
TEST(CommandRegistry, ListsTheNineteenCommandsInRegistrationOrder) {
  TypeCollection types;
  // Fills the type collection as a side effect while it lists the commands, so the lookups further
  // down depend on this call.
  auto specs = command_specs(types);
  std::vector<std::pair<std::string, bool>> listed;
  listed.reserve(specs.size());
  // The flag is kept beside the name, so a command that changes between a direct call and a task
  // fails the comparison too.
  for (const auto& spec : specs) listed.emplace_back(spec.name, spec.is_task);
  std::vector<std::pair<std::string, bool>> expected = {
      {"kill_sidecar", false},
      {"install_cli", false},
      {"import_claude_credentials", true},
      {"await_initialization", true},
      {"get_default_server_url", false},
      {"set_default_server_url", true},
      {"get_wsl_config", false},
      {"set_wsl_config", false},
      {"get_display_backend", false},
      {"set_display_backend", false},
      {"parse_markdown_command", true},
      {"check_app_exists", false},
      {"wsl_path", false},
      {"resolve_app_path", false},
      {"open_path", false},
      {"capture_screen", true},
      {"set_dock_icon", true},
      {"get_dock_icon", true},
      {"get_server_config", true},
  };
  // Vectors compare element by element, so two swapped neighbours fail even when the set of names
  // is right.
  EXPECT_EQ(listed, expected);
  for (const char* type : {"ClaudeImportResult", "InitStep", "ServerConfig", "ServerReadyData",
                           "LinuxDisplayBackend", "WslConfig", "WslPathMode"}) {
    EXPECT_NE(types.find(type), nullptr) << type;
  }
  for (const auto& spec : specs) {
    // Works in both directions: get_server_config must have a doc text and each other command must
    // have none.
    EXPECT_EQ(spec.doc.empty(), spec.name != "get_server_config") << spec.name;
    EXPECT_FALSE(spec.deprecated) << spec.name;
  }
}

// A bytes payload through the dispatcher: each command answers with its own result, or with
// the refusal of the first argument it reads from the page.
TEST(CommandRegistry, TheDispatcherAnswersEveryRegisteredNameWithItsOwnAnswer) {
  testing::TempDir home;
  // Both variables point into an empty directory before the application is created, so the answers
  // don't depend on the settings or credentials of the machine running the test.
  testing::ScopedEnv config{"XDG_CONFIG_HOME", (home / "config").string()};
  testing::ScopedEnv profile{"HOME", home.path().string()};
  auto app = fw::App::create({"Velmora", "com.velmora.center", "4.0.4"}, 2);
  // The key is the argument's name as the page writes it, such as appName, and it appears twice in
  // the message.
  auto bytes_refused = [](const std::string& command, const std::string& key) {
    return testing::error("invalid args `" + key + "` for command `" + command + "`: command " +
                          command + " expected a value for key " + key +
                          " but the IPC call used a bytes payload");
  };
  // This bare application never ran start-up, so the two commands that need the server state are
  // refused for its absence.
  auto unmanaged = [](const std::string& command) {
    return testing::error("state not managed for field `state` on command `" + command +
                          "`. You must call `.manage()` before using this command");
  };
  // Keyed by name, so order plays no part here. A null answer with ok, as for kill_sidecar, means
  // success with nothing to return.
  const std::map<std::string, testing::Answer> expected = {
      {"kill_sidecar", testing::ok("null")},
      {"install_cli", testing::error("CLI installation is only supported on macOS & Linux")},
      {"import_claude_credentials",
       testing::error("No Claude credentials found. Checked ~/.velmora/claude_credentials.json, "
                      "~/.local/share/velmora/auth.json, ~/.local/share/harnwell/auth.json, "
                      "~/.claude/.credentials.json, and ~/.config/claude/claude_credentials.json")},
      {"await_initialization", unmanaged("await_initialization")},
      {"get_default_server_url", testing::ok("null")},
      {"set_default_server_url", bytes_refused("set_default_server_url", "url")},
      {"get_wsl_config", testing::ok(R"({"enabled":false})")},
      {"set_wsl_config", bytes_refused("set_wsl_config", "config")},
      {"get_display_backend", testing::ok("null")},
      {"set_display_backend", bytes_refused("set_display_backend", "backend")},
      {"parse_markdown_command", bytes_refused("parse_markdown_command", "markdown")},
      {"check_app_exists", bytes_refused("check_app_exists", "appName")},
      {"wsl_path", bytes_refused("wsl_path", "path")},
      {"resolve_app_path", bytes_refused("resolve_app_path", "appName")},
      {"open_path", bytes_refused("open_path", "path")},
      {"capture_screen", bytes_refused("capture_screen", "mode")},
      {"set_dock_icon", bytes_refused("set_dock_icon", "icon")},
      {"get_dock_icon", testing::ok(R"("rings")")},
      {"get_server_config", unmanaged("get_server_config")},
  };
  TypeCollection types;
  auto specs = command_specs(types);
  // The loop below visits only the specs, so without this check a table entry that has no command
  // would go unnoticed.
  ASSERT_EQ(specs.size(), expected.size());
  for (const auto& spec : specs) {
    ASSERT_TRUE(expected.contains(spec.name)) << spec.name;
    // The three bytes carry no keys, so a command that reads an argument stops at its first one.
    // This lets open_path and capture_screen be called without opening or capturing anything,
    // while commands without arguments run as usual.
    auto answered = testing::dispatch(app, {spec.name, fw::Bytes{1, 2, 3}});
    EXPECT_EQ(testing::wait_for_answer(answered), expected.at(spec.name)) << spec.name;
  }
}

}  // namespace
}  // namespace velmora
