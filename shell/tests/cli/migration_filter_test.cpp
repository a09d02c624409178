/*
 * Feeds sidecar events to parse_migration_progress_line and checks both of its outputs: the event
 * it returns for normal handling and the progress payloads it emits. The fixture's listener
 * records each payload together with the state of done_seen at that moment, which makes the order
 * of emitting and signalling visible. Before the end, prefixed lines are swallowed; after it they
 * pass like other lines.
 */
#include "cli/migration_filter.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "lib/typed_events.hpp"

namespace velmora::cli {
namespace {

using server::SidecarEvent;

class MigrationFilterTest : public ::testing::Test {
 protected:
  fw::AppHandle app = fw::App::create({"Velmora", "com.velmora.center", "4.0.4"}, 1);
  std::vector<std::string> emitted;
  // Whether the end had been signalled when each event reached its listener.
  std::vector<bool> signalled_then;
  // Built from `app`, so it must be declared after it.
  MigrationFilter filter{app, false, server::AsyncEvent::make()};

  void SetUp() override {
    // The registry is mounted before a test parses anything, so that the typed events can be
    // emitted.
    mount_events(*app, make_event_registry());
    app->events().listen("sqlite-migration-progress", fw::EventTarget::app(),
                         [this](const std::string& payload) {
                           emitted.push_back(payload);
                           signalled_then.push_back(filter.done_seen->is_set());
                         });
  }
};

TEST_F(MigrationFilterTest, ReadsPrefixedLines) {
  struct Case {
    std::string line;
    bool passes;          // logged like any other line
    std::string emitted;  // the event's payload, empty for none
  };
  // The value must fit 0 to 255: 255 is reported and 256 is not. A prefixed line with an unusable
  // value is still swallowed, so it yields neither an event nor a log line. Unicode blanks around
  // the number are trimmed. The literal with the escapes is split because a following 9 would be
  // read as part of the hex escape.
  const std::vector<Case> cases{
      {"sqlite-migration:42", false, R"({"type":"InProgress","value":42})"},
      {"sqlite-migration: +7 ", false, R"({"type":"InProgress","value":7})"},
      {"sqlite-migration:007", false, R"({"type":"InProgress","value":7})"},
      {"sqlite-migration:255", false, R"({"type":"InProgress","value":255})"},
      {"sqlite-migration:\xE2\x80\x83"
       "9\xC2\xA0",
       false, R"({"type":"InProgress","value":9})"},
      {"sqlite-migration:256", false, ""},
      {"sqlite-migration:-1", false, ""},
      {"sqlite-migration:+", false, ""},
      {"sqlite-migration:4.5", false, ""},
      {"sqlite-migration:", false, ""},
      {"sqlite-migration:DONE", false, ""},
      {"Sqlite-migration:42", true, ""},
      {"note sqlite-migration:42", true, ""},
      {"plain line", true, ""},
  };
  for (const auto& c : cases) {
    // The cases share one fixture, so payloads of the previous case must go first.
    emitted.clear();
    auto passed = parse_migration_progress_line(filter, SidecarEvent::out(c.line));
    EXPECT_EQ(passed.has_value(), c.passes) << c.line;
    if (passed) {
      EXPECT_EQ(passed->text, c.line);
    }
    EXPECT_EQ(emitted,
              c.emitted.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.emitted})
        << c.line;
  }
  // "DONE" in capitals did not count as the end; otherwise the later cases would have passed
  // through.
  EXPECT_FALSE(filter.done);
  EXPECT_FALSE(filter.done_seen->is_set());
}

TEST_F(MigrationFilterTest, EverythingPassesAfterTheEnd) {
  // The end arrives on stderr here and has a blank before the word; neither prevents it from being
  // recognised.
  EXPECT_FALSE(parse_migration_progress_line(filter, SidecarEvent::err("sqlite-migration: done")));
  EXPECT_EQ(emitted, std::vector<std::string>{R"({"type":"Done"})"});
  EXPECT_TRUE(filter.done);
  // The listeners hear the end before the wait that the signal ends can remove them.
  EXPECT_EQ(signalled_then, std::vector<bool>{false});
  EXPECT_TRUE(filter.done_seen->is_set());

  for (const auto& line : {"sqlite-migration:50", "sqlite-migration:done", "after"}) {
    auto passed = parse_migration_progress_line(filter, SidecarEvent::out(line));
    ASSERT_TRUE(passed) << line;
    EXPECT_EQ(passed->text, line);
  }
  // The second "done" and the late "50" added no payload to the one from the real end.
  EXPECT_EQ(emitted.size(), 1u);
}

TEST_F(MigrationFilterTest, ErrorsAndTheExitPassUnchanged) {
  for (const auto& event : {SidecarEvent::error("boom"), SidecarEvent::exited({3, std::nullopt})}) {
    auto passed = parse_migration_progress_line(filter, event);
    ASSERT_TRUE(passed);
    // The whole event is compared, so a changed kind, text, code or signal would fail.
    EXPECT_EQ(*passed, event);
  }
}

}  // namespace
}  // namespace velmora::cli
