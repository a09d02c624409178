#include <gtest/gtest.h>

#include "lib/commands.hpp"
#include "support/dispatch.hpp"
#include "support/temp_dir.hpp"

namespace velmora {
namespace {

// The registry the interface's bindings are rendered from, and the dispatcher, agree on the
// 19 commands, their order and how each runs.
TEST(CommandRegistry, ListsTheNineteenCommandsInRegistrationOrder) {
  TypeCollection types;
  auto specs = command_specs(types);
  std::vector<std::pair<std::string, bool>> listed;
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
  EXPECT_EQ(listed, expected);
  for (const char* type : {"ClaudeImportResult", "InitStep", "ServerConfig", "ServerReadyData",
                           "LinuxDisplayBackend", "WslConfig", "WslPathMode"}) {
    EXPECT_NE(types.find(type), nullptr) << type;
  }
  for (const auto& spec : specs) {
    EXPECT_EQ(spec.doc.empty(), spec.name != "get_server_config") << spec.name;
    EXPECT_FALSE(spec.deprecated) << spec.name;
  }
}

TEST(CommandRegistry, TheDispatcherTakesEveryRegisteredName) {
  testing::TempDir home;
  testing::ScopedEnv config{"XDG_CONFIG_HOME", (home / "config").string()};
  testing::ScopedEnv profile{"HOME", home.path().string()};
  auto app = fw::App::create({"Velmora", "com.velmora.center", "4.0.4"}, 2);
  TypeCollection types;
  for (const auto& spec : command_specs(types)) {
    // A bytes payload: every command answers, most with the bytes-payload refusal.
    auto answered = testing::dispatch(app, {spec.name, fw::Bytes{1, 2, 3}});
    EXPECT_EQ(answered.wait_for(std::chrono::seconds(10)), std::future_status::ready) << spec.name;
  }
}

}  // namespace
}  // namespace velmora
