/*
 * Sends invoke requests through the dispatcher and checks the exact JSON text that comes back. The
 * fixture gives each test a fresh application over an empty config directory, so stored settings
 * start out absent. The cases cover names that are not taken, badly formed arguments, payloads
 * that are ignored and settings written by one command and read by another.
 */
#include "lib/commands.hpp"

#include <gtest/gtest.h>

#include "support/dispatch.hpp"
#include "support/temp_dir.hpp"

namespace velmora {
namespace {

using nlohmann::json;

class Dispatch : public ::testing::Test {
 protected:
  testing::TempDir home;
  testing::ScopedEnv config{"XDG_CONFIG_HOME", (home / "config").string()};
  fw::AppHandle app = fw::App::create({"Velmora", "com.velmora.center", "4.0.4"}, 2);

  // An empty object is the default payload, which stands for a call without arguments.
  testing::Answer call(const std::string& command, fw::Payload payload = json::object()) {
    return testing::call_command(app, {command, std::move(payload)});
  }
};

TEST_F(Dispatch, UnknownNamesAreNotTaken) {
  // Names must match exactly, so other capitals, a trailing space and a plugin command all miss.
  for (const char* name : {"Get_Wsl_Config", "get_wsl_config ", "", "plugin:store|get"}) {
    fw::InvokeRequest request{
        name, json::object(), "main", app, fw::Responder([](bool, const std::string&) {}), {}};
    EXPECT_FALSE(invoke_handler(request)) << name;
    // A request that isn't taken must stay unanswered, so that whoever handles it next can still
    // settle it.
    EXPECT_FALSE(request.responder.settled()) << name;
  }
}

TEST_F(Dispatch, ArgumentErrorsCarryTheCommandAndKey) {
  auto missing = call("set_wsl_config");
  // Answers are JSON text, so even an error arrives as a quoted string, with inner quotes escaped.
  EXPECT_EQ(
      missing.json,
      R"("invalid args `config` for command `set_wsl_config`: command set_wsl_config missing required key config")");
  EXPECT_FALSE(missing.ok);

  auto wrong = call("set_wsl_config", json{{"config", {{"enabled", "yes"}}}});
  EXPECT_EQ(
      wrong.json,
      R"("invalid args `config` for command `set_wsl_config`: invalid type: string \"yes\", expected a boolean")");

  auto bytes = call("set_wsl_config", fw::Bytes{1, 2});
  EXPECT_EQ(
      bytes.json,
      R"("invalid args `config` for command `set_wsl_config`: command set_wsl_config expected a value for key config but the IPC call used a bytes payload")");

  auto variant = call("set_display_backend", json{{"backend", "Wayland"}});
  EXPECT_EQ(
      variant.json,
      R"("invalid args `backend` for command `set_display_backend`: unknown variant `Wayland`, expected `wayland` or `auto`")");

  // This command runs as a task, yet its argument error has the same form as that of a direct
  // command.
  auto task_error = call("set_default_server_url", json{{"url", 5}});
  EXPECT_EQ(
      task_error.json,
      R"("invalid args `url` for command `set_default_server_url`: invalid type: integer `5`, expected a string")");
}

TEST_F(Dispatch, CommandsThatReadNoArgumentsAnswerAnyPayload) {
  EXPECT_EQ(call("get_display_backend", fw::Bytes{}).json, "null");
  // The payload asks for true but is never read, so the stored default of false is the answer.
  EXPECT_EQ(call("get_wsl_config", json{{"enabled", true}}).json, R"({"enabled":false})");
  EXPECT_EQ(call("get_wsl_config", fw::Bytes{}).json, R"({"enabled":false})");
  auto refused = call("install_cli", fw::Bytes{});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.json, R"("CLI installation is only supported on macOS & Linux")");
}

TEST_F(Dispatch, AbsentNullAndMissingUrlAllDelete) {
  // Each round stores a URL first, otherwise a delete that did nothing would pass. A missing url
  // counts as null here, whereas set_wsl_config refuses a missing config.
  for (const json& payload : {json::object(), json{{"url", nullptr}}, json{{"other", 1}}}) {
    ASSERT_EQ(call("set_default_server_url", json{{"url", "http://x"}}).json, "null");
    EXPECT_EQ(call("get_default_server_url").json, R"("http://x")");
    auto deleted = call("set_default_server_url", payload);
    EXPECT_TRUE(deleted.ok);
    EXPECT_EQ(call("get_default_server_url").json, "null") << payload.dump();
  }
}

TEST_F(Dispatch, DisplayBackendAutoAnswersNull) {
  EXPECT_EQ(call("set_display_backend", json{{"backend", "auto"}}).json, "null");
  EXPECT_EQ(call("get_display_backend").json, "null");
}

}  // namespace
}  // namespace velmora
