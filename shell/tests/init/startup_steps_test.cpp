/*
 * Checks the small steps that start-up is built from: choosing the port, locating the database,
 * making a password, hearing that the loading page has finished and reporting the sidecar's
 * health. The first tests call plain functions and steer them through environment variables held
 * by scoped guards. The later ones run against an application fixture, where events pass through
 * its hub and the health wait runs on its runtime. That wait is judged by the log lines it leaves.
 */
#include "init/startup_steps.hpp"

#include "server/harness.hpp"

namespace velmora::init {
namespace {

using testing::ScopedEnv;

TEST(PickServerPort, ReadsTheVariableOrPicksAFreePort) {
  struct Case {
    std::optional<std::string> value;
    std::optional<std::uint16_t> port;  // nullopt: one the system picks
  };
  // Text that isn't a whole number from 0 to 65535 counts as unset. A leading plus is accepted, a
  // leading space is not, and "0" is handed back as 0, while "65536" is one past the 16-bit range
  // and gets a picked port.
  const std::vector<Case> cases{
      {"8123", 8123}, {"+8123", 8123}, {"0", 0}, {"65535", 65535}, {"-1", {}},        {"65536", {}},
      {"80a", {}},    {" 8123", {}},   {"", {}}, {"+", {}},        {std::nullopt, {}}};
  for (const auto& c : cases) {
    ScopedEnv port("VELMORA_PORT", c.value);
    auto picked = pick_server_port();
    ASSERT_TRUE(picked) << c.value.value_or("(unset)");
    if (c.port) {
      EXPECT_EQ(*picked, *c.port) << *c.value;
    } else {
      // The picked number can't be known beforehand, so the test asks only that a real port came
      // back and not 0.
      EXPECT_NE(*picked, 0) << c.value.value_or("(unset)");
    }
  }
}

TEST(DatabasePath, FollowsTheDataHome) {
  testing::TempDir home;
  ScopedEnv home_env("HOME", home.path().string());
  {
    ScopedEnv data("XDG_DATA_HOME", "D:\\data");
    EXPECT_EQ(*database_path(), std::filesystem::path("D:\\data") / "velmora" / "velmora.db");
  }
  // An empty variable must act like an unset one: both fall back to .local/share under HOME, which
  // is the temporary directory here.
  for (const std::optional<std::string>& unset :
       {std::optional<std::string>(""), std::optional<std::string>()}) {
    ScopedEnv data("XDG_DATA_HOME", unset);
    EXPECT_EQ(*database_path(), home.path() / ".local" / "share" / "velmora" / "velmora.db");
  }
}

TEST(DatabaseExists, AnythingAtThePathCounts) {
  testing::TempDir data;
  ScopedEnv data_env("XDG_DATA_HOME", data.path().string());
  EXPECT_FALSE(database_exists());
  // A directory is put where the file belongs, to show that the check asks only whether something
  // exists at the path.
  std::filesystem::create_directories(data / "velmora" / "velmora.db");
  EXPECT_TRUE(database_exists());
}

TEST(NewPassword, IsAFreshVersionFourUuid) {
  auto first = new_password();
  ASSERT_EQ(first.size(), 36u);
  // In the 36-character text form, index 14 is the version digit. Index 19 holds the variant,
  // whose top bits 10 leave only 8, 9, a or b.
  EXPECT_EQ(first[14], '4');
  EXPECT_NE(std::string("89ab").find(first[19]), std::string::npos);
  for (char c : first) EXPECT_TRUE(c == '-' || (std::isxdigit(c) && !std::isupper(c))) << first;
  EXPECT_NE(first, new_password());
}

class LoadingComplete : public testing::SidecarTest {};

TEST_F(LoadingComplete, OnlyAnEmissionToEveryListenerCounts) {
  auto arrived = register_loading_complete_listener(app);
  // The first emission is addressed to the loading window alone and the second carries an object
  // instead of null. Neither may set the event or use up the listener, so the count stays at 1.
  app->events().emit_to("loading", "loading-window-complete", "null");
  app->events().emit("loading-window-complete", "{}");  // not its payload: ignored
  EXPECT_FALSE(arrived->is_set());
  EXPECT_EQ(app->events().listener_count("loading-window-complete"), 1u);

  app->events().emit("loading-window-complete", "null");
  EXPECT_TRUE(arrived->is_set());
  // The listener serves once: the emission that sets the event also removes it.
  EXPECT_EQ(app->events().listener_count("loading-window-complete"), 0u);
  // A second emission finds no listener.
  app->events().emit("loading-window-complete", "null");
}

TEST_F(LoadingComplete, TheWaitEndsWhenTheListenerGoes) {
  auto arrived = register_loading_complete_listener(app);
  app.reset();  // the hub and its listener go with the application
  // The event outlives the application because the test holds it too. It must be set when the
  // listener is destroyed, or a task waiting on it would never resume.
  EXPECT_TRUE(arrived->is_set());
}

class HealthOutcome : public testing::SidecarTest {
 protected:
  // Runs the health wait with no migration ahead of it, then looks for the line. The join is
  // completed before the wait begins, so it has to keep its result for a late waiter. Without an
  // outcome it stays incomplete and only the limit can end the wait.
  void outcome_logs(std::optional<server::HealthJoin::Outcome> outcome, const std::string& line,
                    std::chrono::milliseconds limit = std::chrono::milliseconds(30'000)) {
    auto join = std::make_shared<server::HealthJoin>(app->runtime().executor());
    if (outcome) join->complete(*outcome);
    testing::run_task(*app, await_sidecar_health(nullptr, join, limit));
    EXPECT_TRUE(logs.find(line)) << logs.dump();
  }
};

TEST_F(HealthOutcome, EachOutcomeHasItsLine) {
  outcome_logs(server::HealthJoin::Outcome{{}, std::nullopt},
               " INFO velmora_command_lib: Sidecar health check OK\n");
  outcome_logs(server::HealthJoin::Outcome{fw::fail("Sidecar terminated before becoming healthy"),
                                           std::nullopt},
               " ERROR velmora_command_lib: Sidecar health check failed: Sidecar terminated "
               "before becoming healthy\n");
  // The second member reports that the checking task itself failed, and it decides the line even
  // though the first member holds a success.
  outcome_logs(server::HealthJoin::Outcome{{}, std::string("boom")},
               " ERROR velmora_command_lib: Sidecar health check task failed: boom\n");
  outcome_logs(std::nullopt, " ERROR velmora_command_lib: Sidecar health check timed out\n",
               std::chrono::milliseconds(100));
}

TEST_F(HealthOutcome, TheMigrationComesFirst) {
  auto migration = server::AsyncEvent::make();
  auto join = std::make_shared<server::HealthJoin>(app->runtime().executor());
  // The health result is ready before the wait starts, so only the migration event can hold the
  // task back.
  join->complete({{}, std::nullopt});
  auto done = boost::asio::co_spawn(boost::asio::make_strand(app->runtime().executor()),
                                    await_sidecar_health(migration, join, std::chrono::seconds(30)),
                                    boost::asio::use_future);
  EXPECT_EQ(done.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  EXPECT_FALSE(logs.find("Sidecar health check"));
  migration->set();
  EXPECT_EQ(done.wait_for(testing::kPatience), std::future_status::ready);
  EXPECT_TRUE(logs.find("Sidecar health check OK"));
}

}  // namespace
}  // namespace velmora::init
