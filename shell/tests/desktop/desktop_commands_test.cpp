#include "desktop/desktop_commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "lib/commands.hpp"
#include "support/dispatch.hpp"
#include "support/fake_platform.hpp"
#include "support/temp_dir.hpp"

namespace velmora {
namespace {

using nlohmann::json;

using testing::Answer;
using testing::error;
using testing::ok;

// The desktop commands through the dispatcher, with the facilities answered by fakes.
class DesktopDispatch : public ::testing::Test {
 protected:
  DesktopDispatch() {
    fake.environment->profile = profile.path().string();
    app->state().manage(std::make_shared<os::Platform>(fake.platform()));
  }

  Answer call(const std::string& command, fw::Payload payload = json::object()) {
    return testing::call_command(app, {command, std::move(payload)});
  }

  testing::TempDir profile;
  testing::FakePlatform fake;
  fw::AppHandle app = fw::App::create({"Velmora", "com.velmora.center", "4.0.4"}, 2);
};

TEST_F(DesktopDispatch, ArgumentErrors) {
  struct Case {
    std::string command;
    fw::Payload payload;
    std::string message;
  };
  const Case cases[] = {
      {"wsl_path", json{{"mode", 5}},
       "invalid args `path` for command `wsl_path`: command wsl_path missing required key path"},
      {"wsl_path", json{{"path", 5}},
       "invalid args `path` for command `wsl_path`: invalid type: integer `5`, expected a string"},
      {"wsl_path", json{{"path", "C:\\"}, {"mode", "Windows"}},
       "invalid args `mode` for command `wsl_path`: unknown variant `Windows`, expected "
       "`windows` or `linux`"},
      {"wsl_path", json{{"path", "C:\\"}, {"mode", true}},
       "invalid args `mode` for command `wsl_path`: invalid type: boolean `true`, expected a "
       "string"},
      {"check_app_exists", json{{"appName", nullptr}},
       "invalid args `appName` for command `check_app_exists`: invalid type: null, expected a "
       "string"},
      {"resolve_app_path", json::object(),
       "invalid args `appName` for command `resolve_app_path`: command resolve_app_path missing "
       "required key appName"},
      {"open_path", json{{"path", "C:\\x"}, {"appName", 1}},
       "invalid args `appName` for command `open_path`: invalid type: integer `1`, expected a "
       "string"},
      // Argument errors of task commands arrive from their task.
      {"capture_screen", json::object(),
       "invalid args `mode` for command `capture_screen`: command capture_screen missing "
       "required key mode"},
      {"set_dock_icon", json{{"icon", 3}},
       "invalid args `icon` for command `set_dock_icon`: invalid type: integer `3`, expected a "
       "string"},
      {"parse_markdown_command", fw::Bytes{1},
       "invalid args `markdown` for command `parse_markdown_command`: command "
       "parse_markdown_command expected a value for key markdown but the IPC call used a bytes "
       "payload"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.command, c.payload), error(c.message)) << c.command;
  EXPECT_TRUE(fake.launcher->runs.empty());
  EXPECT_TRUE(fake.opener->calls.empty());
}

TEST_F(DesktopDispatch, ApplicationCommands) {
  fake.where->finds("code", "C:\\vsc\\Code.exe\r\n");
  EXPECT_EQ(call("check_app_exists", json{{"appName", "code"}}), ok("true"));
  EXPECT_EQ(call("check_app_exists", json{{"appName", ""}}), ok("false"));
  EXPECT_EQ(call("resolve_app_path", json{{"appName", "code"}}), ok(R"("C:\\vsc\\Code.exe")"));
  EXPECT_EQ(call("resolve_app_path", json{{"appName", "nothing"}}), ok("null"));

  EXPECT_EQ(call("open_path", json{{"path", "C:\\a"}, {"appName", nullptr}}), ok("null"));
  EXPECT_EQ(call("open_path", json{{"path", "C:\\b"}}), ok("null"));
  EXPECT_EQ(call("open_path", json{{"path", "C:\\c"}, {"appName", "code"}}), ok("null"));
  using Call = std::pair<std::string, std::optional<std::string>>;
  EXPECT_EQ(fake.opener->calls,
            (std::vector<Call>{
                {"C:\\a", std::nullopt}, {"C:\\b", std::nullopt}, {"C:\\c", "C:\\vsc\\Code.exe"}}));
  fake.opener->error = "The system cannot find the file specified.";
  EXPECT_EQ(call("open_path", json{{"path", "C:\\gone"}}),
            error("Failed to open path: The system cannot find the file specified."));
}

TEST_F(DesktopDispatch, WslPath) {
  fake.launcher->run_answer = os::CommandOutput{0, "/mnt/c/Users\n", ""};
  EXPECT_EQ(call("wsl_path", json{{"path", "C:\\Users"}, {"mode", nullptr}}),
            ok(R"("/mnt/c/Users")"));
  EXPECT_EQ(call("wsl_path", json{{"path", "~/x"}, {"mode", "windows"}}), ok(R"("/mnt/c/Users")"));
  ASSERT_EQ(fake.launcher->runs.size(), 2u);
  EXPECT_EQ(fake.launcher->runs[0].argv,
            (std::vector<std::string>{"wsl", "-e", "wslpath", "-u", "C:\\Users"}));
  EXPECT_EQ(fake.launcher->runs[1].argv[4], "wslpath -w \"$HOME$1\"");
  fake.launcher->run_answer = fw::fail("No such file or directory");
  EXPECT_EQ(call("wsl_path", json{{"path", "x"}}),
            error("Failed to run wslpath: No such file or directory"));
}

TEST_F(DesktopDispatch, ClaudeCredentials) {
  EXPECT_EQ(call("import_claude_credentials", fw::Bytes{}).ok, false);
  auto path = profile / ".claude";
  std::filesystem::create_directories(path);
  testing::write_file(path / ".credentials.json",
                      R"({"claudeAiOauth": {"access_token": "secret", "refreshToken": "r2",
                          "expires_at": 1750000000000, "email": "ada@example.org"}})");
  auto found = call("import_claude_credentials");
  ASSERT_TRUE(found.ok) << found.json;
  auto record = json::parse(found.json);
  EXPECT_EQ(record["source"], (path / ".credentials.json").string());
  EXPECT_EQ(record["format"], "claude_credentials");
  EXPECT_EQ(record["hasAccessToken"], true);
  EXPECT_EQ(record["hasRefreshToken"], false);  // the camel-case key names no refresh token
  EXPECT_EQ(record["expiresAt"], "1750000000000");
  EXPECT_EQ(record["account"], "ada@example.org");
  EXPECT_EQ(record["tokenFields"], json({"access_token", "refreshToken"}));
  EXPECT_EQ(found.json.find("secret"), std::string::npos);

  fake.environment->profile.reset();
  EXPECT_EQ(call("import_claude_credentials"), error("Could not determine home directory"));
}

TEST_F(DesktopDispatch, MarkdownScreenAndDockIcon) {
  EXPECT_EQ(
      call("parse_markdown_command", json{{"markdown", "**hi** <b>x</b>"}}),
      ok(R"("<p><strong>hi</strong> <!-- raw HTML omitted -->x<!-- raw HTML omitted --></p>\n")"));
  for (const char* mode : {"fullscreen", "area", "window", "", "other"}) {
    EXPECT_EQ(call("capture_screen", json{{"mode", mode}}),
              error("Screen capture is only supported on macOS"));
  }
  EXPECT_EQ(call("set_dock_icon", json{{"icon", ""}}), ok("null"));
  EXPECT_EQ(call("set_dock_icon", json{{"icon", "waves"}}), ok("null"));
  EXPECT_EQ(call("get_dock_icon", fw::Bytes{}), ok(R"("rings")"));
}

TEST(DesktopCommandSpecs, RegisteredInOrderWithTheirTypes) {
  const std::vector<std::string> order = {"kill_sidecar",
                                          "install_cli",
                                          "import_claude_credentials",
                                          "await_initialization",
                                          "get_default_server_url",
                                          "set_default_server_url",
                                          "get_wsl_config",
                                          "set_wsl_config",
                                          "get_display_backend",
                                          "set_display_backend",
                                          "parse_markdown_command",
                                          "check_app_exists",
                                          "wsl_path",
                                          "resolve_app_path",
                                          "open_path",
                                          "capture_screen",
                                          "set_dock_icon",
                                          "get_dock_icon",
                                          "get_server_config"};
  TypeCollection types;
  auto specs = command_specs(types);
  std::vector<std::string> names;
  names.reserve(specs.size());
  for (const auto& spec : specs) names.push_back(spec.name);
  std::vector<std::string> expected;
  std::copy_if(order.begin(), order.end(), std::back_inserter(expected), [&](const auto& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  });
  EXPECT_EQ(names, expected);

  auto spec = [&](const std::string& name) {
    return *std::find_if(specs.begin(), specs.end(), [&](const auto& s) { return s.name == name; });
  };
  using Args = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(spec("import_claude_credentials").result, "ClaudeImportResult");
  EXPECT_TRUE(spec("import_claude_credentials").is_task);
  EXPECT_EQ(spec("wsl_path").arguments, (Args{{"path", "string"}, {"mode", "WslPathMode | null"}}));
  EXPECT_FALSE(spec("wsl_path").is_task);
  EXPECT_EQ(spec("open_path").arguments, (Args{{"path", "string"}, {"app_name", "string | null"}}));
  EXPECT_EQ(spec("open_path").error, "string");
  EXPECT_EQ(spec("check_app_exists").error, std::nullopt);
  for (const char* task :
       {"parse_markdown_command", "capture_screen", "set_dock_icon", "get_dock_icon"}) {
    EXPECT_TRUE(spec(task).is_task) << task;
  }
  for (const char* name : {"ClaudeImportResult", "WslPathMode"}) {
    EXPECT_NE(types.find(name), nullptr) << name;
  }
  EXPECT_EQ(types.find("ClaudeImportResult")->module, "velmora_command_lib::credentials");
}

}  // namespace
}  // namespace velmora
