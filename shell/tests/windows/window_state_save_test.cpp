/*
 * Checks how window events turn into saves of the window's state. Each test spawns the save loop
 * on an io_context, forwards events over the shared link and then runs the context for a bounded
 * time. Nothing in the loop moves until `run_for`, so events sent before it are already waiting
 * when the loop first looks.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <thread>

#include "windows/windows.hpp"

namespace velmora::windows {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// The save loop on its own run time: each save is recorded with its time.
class SaveLoop : public ::testing::Test {
 protected:
  asio::io_context context;
  // Built from the context's executor, so `context` has to be declared before it.
  std::shared_ptr<GeometryLink> link = std::make_shared<GeometryLink>(context.get_executor());
  std::vector<Clock::time_point> saves;
  bool ended = false;

  void start() {
    std::function<bool()> save = [this] {
      saves.push_back(Clock::now());
      return true;
    };
    asio::co_spawn(
        context,
        [this, save]() -> asio::awaitable<void> {
          co_await run_save_loop(link, save);
          // Reached once the loop returns, so `ended` tells a finished loop from one still waiting
          // for events.
          ended = true;
        },
        asio::detached);
  }

  void run_for(std::chrono::milliseconds duration) { context.run_for(duration); }
};

TEST_F(SaveLoop, ABurstOfEventsGivesOneSaveNoSoonerThanTheDelay) {
  start();
  // Taken before the first event, so the measured gap covers the whole delay.
  auto first = Clock::now();
  // A pending token absorbs the rest of the burst.
  for (int i = 0; i < 20; ++i) forward_window_geometry_event(*link, fw::WindowEvent::Moved);
  forward_window_geometry_event(*link, fw::WindowEvent::Resized);
  run_for(std::chrono::milliseconds(1000));
  ASSERT_EQ(saves.size(), 1u);
  EXPECT_GE(saves.front() - first, kSaveDelay);
  // No Destroyed event was sent, so the loop is still waiting for more.
  EXPECT_FALSE(ended);
}

TEST_F(SaveLoop, OtherWindowEventsSaveNothing) {
  start();
  for (auto event :
       {fw::WindowEvent::Focused, fw::WindowEvent::CloseRequested, fw::WindowEvent::PageChanged}) {
    forward_window_geometry_event(*link, event);
  }
  run_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(saves.empty());
}

TEST_F(SaveLoop, ClosingTheWindowLetsAPendingSaveRunThenEnds) {
  start();
  forward_window_geometry_event(*link, fw::WindowEvent::Moved);
  run_for(std::chrono::milliseconds(50));  // the token is taken; the delay runs
  // Closing during the delay must neither drop the save under way nor add a second one.
  forward_window_geometry_event(*link, fw::WindowEvent::Destroyed);
  run_for(std::chrono::milliseconds(1000));
  EXPECT_EQ(saves.size(), 1u);
  EXPECT_TRUE(ended);
}

TEST_F(SaveLoop, ClosingWithNothingPendingEndsAtOnce) {
  start();
  forward_window_geometry_event(*link, fw::WindowEvent::Destroyed);
  run_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(saves.empty());
  // With no move or resize before it, the close ends the loop without a save.
  EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace velmora::windows
