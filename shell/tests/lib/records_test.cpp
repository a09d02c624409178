/*
 * Pins the JSON and TypeScript forms of the records that pass between the shell, its page and the
 * sidecar. Writers are compared with exact text, since key order and spacing are part of what is
 * checked. The migration progress reader is tried on accepted and refused input, and the rendered
 * type descriptions must agree with what the writers produce.
 */
#include <gtest/gtest.h>

#include "cli/sqlite_migration.hpp"
#include "init/server_config.hpp"
#include "lib/init_records.hpp"

namespace velmora {
namespace {

using cli::MigrationDone;
using cli::MigrationInProgress;

TEST(Records, InitStepJson) {
  EXPECT_EQ(serialize_init_step(InitStep::ServerWaiting), R"({"phase":"server_waiting"})");
  EXPECT_EQ(serialize_init_step(InitStep::SqliteWaiting), R"({"phase":"sqlite_waiting"})");
  // Adds up as 1 + 7 + 1 + 16 + 1 for the braces, the quoted key, the colon and the quoted value,
  // so there is no room for a space or a line break.
  EXPECT_EQ(serialize_init_step(InitStep::SqliteWaiting).size(), 26u);
  EXPECT_EQ(serialize_init_step(InitStep::Done), R"({"phase":"done"})");
}

TEST(Records, ServerReadyDataWritesNulls) {
  // The password contains a quote, which has to come out escaped.
  EXPECT_EQ(serialize_server_ready_data({"http://127.0.0.1:4096", "velmora", "pw\"1"}),
            R"({"url":"http://127.0.0.1:4096","username":"velmora","password":"pw\"1"})");
  // Absent values are written as null and their keys stay in the object.
  EXPECT_EQ(serialize_server_ready_data({"http://127.0.0.1:1", std::nullopt, std::nullopt}),
            R"({"url":"http://127.0.0.1:1","username":null,"password":null})");
}

TEST(Records, ServerConfigFillsDefaults) {
  auto full = init::server_config_from({"http://127.0.0.1:9", "velmora", "secret"});
  EXPECT_EQ(
      init::serialize_server_config(full),
      R"({"serverURL":"http://127.0.0.1:9","username":"velmora","password":"secret","platform":"desktop-command"})");
  // Without credentials the config falls back to the user name velmora and an empty password, so
  // both fields are always strings, as the rendered type promises.
  auto bare = init::server_config_from({"http://127.0.0.1:9", std::nullopt, std::nullopt});
  EXPECT_EQ(bare.username, "velmora");
  EXPECT_EQ(bare.password, "");
}

TEST(Records, MigrationProgressWriting) {
  EXPECT_EQ(cli::serialize_migration_progress(MigrationInProgress{42}),
            R"({"type":"InProgress","value":42})");
  EXPECT_EQ(cli::serialize_migration_progress(MigrationDone{}), R"({"type":"Done"})");
}

TEST(Records, MigrationProgressReading) {
  struct Case {
    const char* json;
    std::optional<cli::SqliteMigrationProgress> expected;  // nullopt: the read fails
  };
  // Keys may come in either order and unknown ones are ignored, but a repeated type or value at
  // the top level is refused, while repeats inside a nested object don't matter. The value must be
  // a whole number from 0 to 255, so 255 passes and 300, -1 and 4.5 fail. Done takes null or no
  // value. The array form needs both elements, so ["Done"] alone is refused.
  const Case cases[] = {
      {R"({"value":42,"type":"InProgress"})", MigrationInProgress{42}},
      {R"({"type":"InProgress","value":255,"extra":[1]})", MigrationInProgress{255}},
      {R"({"type":"Done","value":null})", MigrationDone{}},
      {R"({"type":"Done"})", MigrationDone{}},
      {R"(["InProgress",7])", MigrationInProgress{7}},
      {R"(["Done",null])", MigrationDone{}},
      {R"({"type":"InProgress"})", std::nullopt},
      {R"({"type":"InProgress","value":300})", std::nullopt},
      {R"({"type":"InProgress","value":-1})", std::nullopt},
      {R"({"type":"InProgress","value":4.5})", std::nullopt},
      {R"({"type":"done"})", std::nullopt},
      {R"({"type":"Done","value":3})", std::nullopt},
      {R"({"value":1})", std::nullopt},
      {R"({"type":"Done","type":"Done"})", std::nullopt},
      {R"({"type":"InProgress","value":1,"value":2})", std::nullopt},
      {R"({"nested":{"type":"x","type":"y"},"type":"Done"})", MigrationDone{}},
      {R"(["Done"])", std::nullopt},
      {"null", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& c : cases) {
    auto read = cli::deserialize_migration_progress(c.json);
    if (c.expected) {
      ASSERT_TRUE(read) << c.json << ": " << read.error().message;
      EXPECT_EQ(*read, *c.expected) << c.json;
    } else {
      EXPECT_FALSE(read) << c.json;
    }
  }
}

TEST(Records, LoadingWindowCompleteIsNull) {
  EXPECT_EQ(serialize_loading_window_complete({}), "null");
  EXPECT_TRUE(deserialize_loading_window_complete("null"));
  // An empty object is not an empty payload: only null is accepted, which is why an emission
  // carrying {} goes unheard.
  EXPECT_FALSE(deserialize_loading_window_complete("{}"));
}

TEST(Records, TypeDescriptionsRenderAsTheJsonForms) {
  EXPECT_EQ(
      render_typescript(describe_init_step()),
      R"(export type InitStep = { phase: "server_waiting" } | { phase: "sqlite_waiting" } | { phase: "done" };)");
  EXPECT_EQ(render_typescript(init::describe_server_config()),
            "export type ServerConfig = { serverURL: string; username: string; password: string; "
            "platform: string; };");
  // InProgress carries a value and Done has none, just as the writer leaves the key out.
  EXPECT_EQ(
      render_typescript(cli::describe_migration_progress()),
      R"(export type SqliteMigrationProgress = { type: "InProgress"; value: number } | { type: "Done" };)");
  EXPECT_EQ(render_typescript(describe_loading_window_complete()),
            "export type LoadingWindowComplete = null;");
}

}  // namespace
}  // namespace velmora
