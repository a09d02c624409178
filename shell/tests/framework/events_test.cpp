/*
 * Registers handlers on a fresh EventHub in each test, emits payload strings and judges the
 * delivery by what the handlers recorded.
 */
#include "framework/events.hpp"

#include <gtest/gtest.h>

namespace velmora::fw {
namespace {

TEST(EventHub, EmitReachesEveryTargetEmitToOnlyItsWindow) {
  EventHub hub;
  std::vector<std::string> seen;
  hub.listen("e", EventTarget::app(), [&](const std::string& p) { seen.push_back("app:" + p); });
  hub.listen("e", EventTarget::of_window("main"),
             [&](const std::string& p) { seen.push_back("main:" + p); });
  hub.listen("other", EventTarget::app(), [&](const std::string&) { seen.push_back("other"); });

  hub.emit("e", "1");
  hub.emit_to("main", "e", "2");
  hub.emit_to("loading", "e", "3");
  // Handlers run in the order they were registered. The app listener gets "1" but not "2", which
  // was addressed to a window, and "3" finds no listener at all.
  EXPECT_EQ(seen, (std::vector<std::string>{"app:1", "main:1", "main:2"}));
}

TEST(EventHub, OnceListenerFiresOnceAndUnlistenRemoves) {
  EventHub hub;
  int once_calls = 0;
  int calls = 0;
  hub.once("e", EventTarget::app(), [&](const std::string&) { ++once_calls; });
  EventId id = hub.listen("e", EventTarget::app(), [&](const std::string&) { ++calls; });
  // The first emit reaches both handlers, the second only the lasting one and the third neither,
  // which gives 1 and 2.
  hub.emit("e", "null");
  hub.emit("e", "null");
  hub.unlisten(id);
  hub.emit("e", "null");
  EXPECT_EQ(once_calls, 1);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(hub.listener_count("e"), 0u);
}

TEST(EventHub, HandlerMayUnlistenItself) {
  EventHub hub;
  // Declared before listen because the handler captures it by reference and reads it only once an
  // event arrives.
  EventId id = 0;
  int calls = 0;
  id = hub.listen("e", EventTarget::app(), [&](const std::string&) {
    ++calls;
    hub.unlisten(id);
  });
  hub.emit("e", "1");
  hub.emit("e", "2");
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace velmora::fw
