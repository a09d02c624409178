/*
 * Exercises the settings commands against a real file in a temporary config directory, then the
 * commands with fixed answers and the readers for command arguments. The fixture allows a test to
 * prepare the file before the first command touches it and to parse it again afterwards. Between
 * them the cases cover a missing file, foreign values, broken text and a save that fails.
 */
#include "lib/settings_commands.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class SettingsCommands : public ::testing::Test {
 protected:
  testing::TempDir home;
  // Must be set before the application is created below, so that the settings end up in the
  // temporary directory and not in the user's own.
  testing::ScopedEnv config{"XDG_CONFIG_HOME", (home / "config").string()};
  fw::AppHandle app = fw::App::create({"Velmora", "com.velmora.center", "4.0.4"}, 1);
  fs::path file = home / "config/com.velmora.center/velmora-command.settings.dat";

  // Reads the file afresh on each call, so it shows what was saved and not what the application
  // holds in memory.
  json on_disk() { return json::parse(testing::read_file(file)); }
};

TEST_F(SettingsCommands, DefaultServerUrlRoundTrip) {
  EXPECT_EQ(*get_default_server_url(*app), std::nullopt);
  // Deleting a URL that was never set still saves, which leaves an empty object on disk.
  ASSERT_TRUE(set_default_server_url(*app, std::nullopt));
  EXPECT_EQ(on_disk(), json::object());

  // An empty string is a stored value of its own and doesn't count as a delete.
  ASSERT_TRUE(set_default_server_url(*app, std::string("")));
  EXPECT_EQ(*get_default_server_url(*app), std::optional<std::string>(""));
  ASSERT_TRUE(set_default_server_url(*app, std::string("http://127.0.0.1:4096")));
  EXPECT_EQ(on_disk(), (json{{"defaultServerUrl", "http://127.0.0.1:4096"}}));
  ASSERT_TRUE(set_default_server_url(*app, std::nullopt));
  EXPECT_EQ(on_disk(), json::object());
}

TEST_F(SettingsCommands, NonTextUrlReadsAsNoneAndOtherKeysStay) {
  fs::create_directories(file.parent_path());
  testing::write_file(file, R"({"defaultServerUrl": 42, "keep": {"me": true}})");
  EXPECT_EQ(*get_default_server_url(*app), std::nullopt);
  // Saving one setting rewrites the file, so the number under defaultServerUrl and the unrelated
  // key must both be carried over unchanged.
  ASSERT_TRUE(set_wsl_config(*app, {true}));
  EXPECT_EQ(on_disk(),
            (json{{"defaultServerUrl", 42}, {"keep", {{"me", true}}}, {"wslEnabled", true}}));
  // The answer is still disabled although wslEnabled has just been stored as true.
  EXPECT_FALSE(get_wsl_config(*app).enabled);
}

TEST_F(SettingsCommands, CorruptFileIsKeptAside) {
  fs::create_directories(file.parent_path());
  testing::write_file(file, "{broken");
  EXPECT_EQ(*get_default_server_url(*app), std::nullopt);
  // This save writes a new file, so the broken text survives only if it was moved aside first.
  ASSERT_TRUE(set_default_server_url(*app, std::string("x")));
  int aside = 0;
  for (const auto& entry : fs::directory_iterator(file.parent_path())) {
    if (entry.path().filename().string().starts_with("velmora-command.settings.dat.corrupt-")) {
      ++aside;
      EXPECT_EQ(testing::read_file(entry.path()), "{broken");
    }
  }
  // Reading and then writing must leave a single copy, not one for each command.
  EXPECT_EQ(aside, 1);
}

TEST_F(SettingsCommands, SaveFailureKeepsTheChangeInMemory) {
  // A directory that isn't empty sits where the settings file belongs, so it can be neither
  // written to nor replaced by a file.
  fs::create_directories(file / "blocker");
  auto saved = set_default_server_url(*app, std::string("kept"));
  ASSERT_FALSE(saved);
  // Searching from position 0 backwards matches only at the start, so this is a prefix check. The
  // rest of the message depends on the system.
  EXPECT_EQ(saved.error().message.rfind("Failed to save settings: ", 0), 0u);
  EXPECT_EQ(*get_default_server_url(*app), std::optional<std::string>("kept"));
}

TEST(PlatformCommands, FixedAnswers) {
  auto app = fw::App::create({"Velmora", "com.velmora.center", "4.0.4"}, 1);
  EXPECT_EQ(get_display_backend(), std::nullopt);
  set_display_backend(*app, LinuxDisplayBackend::Auto);
  EXPECT_EQ(get_display_backend(), std::nullopt);
  // Asked twice to show that the first refusal changes nothing.
  for (int i = 0; i < 2; ++i) {
    auto refused = install_cli(*app);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "CLI installation is only supported on macOS & Linux");
  }
}

TEST(ArgumentTypes, ReadersGiveTheReaderMessages) {
  struct Case {
    json value;
    std::string expected;  // empty: the read succeeds
  };
  // The struct can also be read from an array by position, which must hold exactly one element:
  // [false] passes, while none or two are refused. Unknown keys in the object form are ignored.
  const Case wsl_cases[] = {
      {{{"enabled", true}, {"other", 1}}, ""},
      {json::array({false}), ""},
      {json::object(), "missing field `enabled`"},
      {{{"enabled", "yes"}}, "invalid type: string \"yes\", expected a boolean"},
      {json::array(), "invalid length 0, expected struct WslConfig with 1 element"},
      {json::array({true, false}), "invalid length 2, expected fewer elements in array"},
      {json(5), "invalid type: integer `5`, expected struct WslConfig"},
      {json(nullptr), "invalid type: null, expected struct WslConfig"},
  };
  for (const auto& c : wsl_cases) {
    auto read = server::read_wsl_config(c.value);
    EXPECT_EQ(read ? "" : read.error().message, c.expected) << c.value.dump();
  }
  EXPECT_TRUE(read_display_backend("auto"));
  // Variant names are matched with their case, so Auto is as unknown as x11.
  EXPECT_EQ(read_display_backend("Auto").error().message,
            "unknown variant `Auto`, expected `wayland` or `auto`");
  EXPECT_EQ(read_display_backend("x11").error().message,
            "unknown variant `x11`, expected `wayland` or `auto`");
  EXPECT_EQ(*read_wsl_path_mode("linux"), WslPathMode::Linux);
  EXPECT_EQ(read_wsl_path_mode("Windows").error().message,
            "unknown variant `Windows`, expected `windows` or `linux`");
  // A value that isn't text is refused for its type before any variant name is compared.
  EXPECT_EQ(read_wsl_path_mode(1.5).error().message,
            "invalid type: floating point `1.5`, expected a string");
}

}  // namespace
}  // namespace velmora
