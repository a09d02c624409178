/*
 * Checks the cell that carries the start-up phase from publishers to readers. Each reader keeps
 * its own mark of what it has seen; changed() ends with true when something was published after
 * that mark, and with false when every publisher is gone. Tests run it to the end with run_task,
 * or start it on the app's runtime to watch it wait.
 */
#include "init/phase_cell.hpp"

#include <gtest/gtest.h>

#include "server/harness.hpp"

namespace velmora::init {
namespace {

using testing::run_task;

class PhaseCellTest : public ::testing::Test {
 protected:
  fw::AppHandle app = fw::App::create({"Velmora", "com.velmora.center", "4.0.4"}, 2);
};

TEST_F(PhaseCellTest, ReadersSeeEachPublication) {
  auto [publisher, reader] = PhaseCell::create();
  EXPECT_EQ(reader.current(), InitStep::ServerWaiting);

  PhaseReader copy = reader;
  EXPECT_EQ(copy.mark_seen(), InitStep::ServerWaiting);
  publisher.publish(InitStep::SqliteWaiting);
  // A publication of the same value still counts.
  EXPECT_TRUE(run_task(*app, copy.changed()));
  EXPECT_EQ(copy.mark_seen(), InitStep::SqliteWaiting);
  publisher.publish(InitStep::SqliteWaiting);
  EXPECT_TRUE(run_task(*app, copy.changed()));

  // The untouched reader has seen version zero only: its wait ends at once.
  EXPECT_TRUE(run_task(*app, reader.changed()));
  EXPECT_EQ(reader.current(), InitStep::SqliteWaiting);
}

TEST_F(PhaseCellTest, AWaitEndsWhenAPublicationArrives) {
  auto [publisher, reader] = PhaseCell::create();
  reader.mark_seen();
  auto woken =
      boost::asio::co_spawn(app->runtime().executor(), reader.changed(), boost::asio::use_future);
  // Nothing is published after the mark, so the wait must still be open.
  EXPECT_EQ(woken.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  publisher.publish(InitStep::Done);
  ASSERT_EQ(woken.wait_for(testing::kPatience), std::future_status::ready);
  EXPECT_TRUE(woken.get());
}

TEST_F(PhaseCellTest, WaitsFailOnceEveryPublisherIsGone) {
  auto [publisher, reader] = PhaseCell::create();
  reader.mark_seen();
  // A copy counts as a publisher of its own: releasing the first leaves the wait open, and
  // resetting this one ends it.
  std::optional<PhasePublisher> second(publisher);
  publisher.release();
  auto woken =
      boost::asio::co_spawn(app->runtime().executor(), reader.changed(), boost::asio::use_future);
  EXPECT_EQ(woken.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  second.reset();
  ASSERT_EQ(woken.wait_for(testing::kPatience), std::future_status::ready);
  EXPECT_FALSE(woken.get());
}

}  // namespace
}  // namespace velmora::init
