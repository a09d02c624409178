/*
 * Checks that the C++ type of an event is enough to find its registered name and to carry a typed
 * payload from emitter to listener. A registry maps types to names and has to be mounted on the
 * app before a name is looked up, so the tests build a fresh app and mount either the full
 * registry or a small one of their own. The last test leaves the registry or the entry out and
 * expects the process to end with a message.
 */
#include "lib/typed_events.hpp"

#include <gtest/gtest.h>

namespace velmora {
namespace {

fw::AppHandle make_app() {
  auto app = fw::App::create({"Velmora", "com.velmora.center", "4.0.4"}, 1);
  mount_events(*app, make_event_registry());
  return app;
}

TEST(TypedEvents, NamesAreThePlainRegisteredNames) {
  auto app = make_app();
  EXPECT_EQ(sqlite_migration_progress_event(*app), "sqlite-migration-progress");
  EXPECT_EQ(loading_window_complete_event(*app), "loading-window-complete");
}

TEST(TypedEvents, PluginEventsArePrefixed) {
  auto app = fw::App::create({"Velmora", "com.velmora.center", "4.0.4"}, 1);
  auto registry = std::make_shared<EventRegistry>();
  // The second argument becomes part of the name: "done" registered with "loader" is looked up as
  // plugin:loader:done.
  registry->add<LoadingWindowComplete>("done", "loader");
  mount_events(*app, registry);
  EXPECT_EQ(loading_window_complete_event(*app), "plugin:loader:done");
}

TEST(TypedEvents, EmitAndListenCarryTypedPayloads) {
  auto app = make_app();
  std::vector<cli::SqliteMigrationProgress> received;
  int once_calls = 0;
  listen_typed<cli::SqliteMigrationProgress>(*app, [&](auto progress) {
    ASSERT_TRUE(progress);
    received.push_back(*progress);
  });
  // Two events of this type follow, so a count of 1 shows that this listener is dropped after its
  // first call.
  once_typed<cli::SqliteMigrationProgress>(*app, [&](auto) { ++once_calls; });

  emit_typed<cli::SqliteMigrationProgress>(*app, cli::MigrationInProgress{42});
  emit_typed<cli::SqliteMigrationProgress>(*app, cli::MigrationDone{});
  // Nothing waits between emitting and reading, so both listeners must have run before emit_typed
  // returns.
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0], cli::SqliteMigrationProgress(cli::MigrationInProgress{42}));
  EXPECT_EQ(received[1], cli::SqliteMigrationProgress(cli::MigrationDone{}));
  EXPECT_EQ(once_calls, 1);
}

TEST(TypedEvents, MalformedPayloadReachesTheListenerAsError) {
  auto app = make_app();
  // Starts unset so that a listener that was not called (nullopt) differs from one that received
  // an error (false).
  std::optional<bool> ok;
  listen_typed<LoadingWindowComplete>(*app, [&](auto payload) { ok = bool(payload); });
  app->events().emit("loading-window-complete", "{}");
  EXPECT_EQ(ok, false);
  // A "null" payload decodes, as the next emit shows, so had the listener heard this one, ok would
  // have turned true.
  app->events().emit_to("main", "loading-window-complete", "null");  // not the app target
  EXPECT_EQ(ok, false);
  app->events().emit("loading-window-complete", "null");
  EXPECT_EQ(ok, true);
}

TEST(TypedEventsDeathTest, MissingRegistryOrTypeStopsTheProgram) {
  auto bare = fw::App::create({"Velmora", "com.velmora.center", "4.0.4"}, 1);
  EXPECT_DEATH(sqlite_migration_progress_event(*bare), "event registry not found");
  auto partial = fw::App::create({"Velmora", "com.velmora.center", "4.0.4"}, 1);
  mount_events(*partial, std::make_shared<EventRegistry>());
  EXPECT_DEATH(loading_window_complete_event(*partial),
               "Event loading-window-complete not found in registry!");
}

}  // namespace
}  // namespace velmora
