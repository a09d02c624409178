// The terminal's parts in the test process: UTF-8 cutting of the output, and the registry's
// ending of a terminal that no client claims.
#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <fstream>
#include <thread>

#include "process/child.hpp"
#include "terminal/terminals.hpp"
#include "terminal/utf8.hpp"

namespace sidecar::terminal {
namespace {

using namespace std::chrono_literals;

// The UTF-8 form of U+FFFD, the replacement character.
const std::string kBad = "\xEF\xBF\xBD";  // NOLINT(cert-err58-cpp): a test's constant

TEST(Utf8Stream, CutsOnlyAtCharacterBoundaries) {
  struct Case {
    std::vector<std::string> reads;
    std::vector<std::string> texts;  // what each read gives, then what the end gives
  };
  // A read that ends inside a character gives only what is complete: "a" E2 9C yields "a", and 93
  // "z" then yields the whole character and "z". Invalid bytes are replaced at once. In E2 28 A1
  // the 28 cannot continue E2, so E2 is replaced, "(" is kept, and the stray A1 is replaced too.
  for (const auto& c : {
           Case{{"plain"}, {"plain", ""}}, Case{{"a\xE2\x9C", "\x93z"}, {"a", "\xE2\x9C\x93z", ""}},
           Case{{"\xF0", "\x9F\x98", "\x80!"}, {"", "", "\xF0\x9F\x98\x80!", ""}},
           Case{{"\xFF"
                 "x"},
                {kBad + "x", ""}},
           Case{{"\xC0\x80"}, {kBad + kBad, ""}},             // overlong
           Case{{"\xED\xA0\x80"}, {kBad + kBad + kBad, ""}},  // a surrogate
           Case{{"\xE2\x28\xA1"}, {kBad + "(" + kBad, ""}},   // a broken sequence
           Case{{"end\xE2\x9C"}, {"end", kBad}},              // cut off by the end
       }) {
    Utf8Stream stream;
    std::vector<std::string> texts;
    for (const auto& read : c.reads) texts.push_back(stream.feed(read));
    // Bytes still held back can no longer be completed, so the end turns E2 9C into a single
    // replacement character; with nothing held it gives an empty text.
    texts.push_back(stream.finish());
    EXPECT_EQ(texts, c.texts) << c.reads.front();
  }
}

bool alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pid_field, name, state;
  return stat >> pid_field >> name >> state && state != "Z";
}

class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    // Timers and terminal events are handled on this thread while the test's own thread waits and
    // polls.
    thread_ = std::thread([this] { io_.run(); });
  }
  void TearDown() override {
    // run must return before join can, so the guard is released and the context stopped first.
    // Join is required, since destroying a running std::thread terminates the program.
    work_.reset();
    io_.stop();
    thread_.join();
  }
  std::shared_ptr<const Terminal> create(Terminals& terminals) {
    auto created = terminals.create(
        io_.get_executor(),
        {"owner", "Velmora Terminal", "/", process::child_environment({"HOME=/nonexistent"})});
    EXPECT_TRUE(std::holds_alternative<std::shared_ptr<const Terminal>>(created));
    // On failure the variant holds another type and get throws, which ends the test here.
    return std::get<std::shared_ptr<const Terminal>>(created);
  }
  static bool gone_within(pid_t pid, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (alive(pid)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  boost::asio::io_context io_;
  // Keeps run from returning while nothing is queued, as is the case when SetUp starts the thread.
  // It must be declared after io_, whose executor it uses.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{
      io_.get_executor()};
  std::thread thread_;
};

TEST_F(Registry, ATerminalNobodyClaimsEnds) {
  Terminals terminals(100ms);
  auto unclaimed = create(terminals);
  auto claimed = create(terminals);
  std::shared_ptr<const Terminal> mine;
  bool ended = false;
  // Claimed straight away, within the 100 ms given to the registry; the callback is to report the
  // ending.
  ASSERT_EQ(terminals.claim(
                claimed->id, "owner", [&] { ended = true; }, &mine),
            Terminals::Claim::Claimed);
  // Once this shell is gone the 100 ms have passed, so the next line shows that claiming lifted
  // the limit for the other.
  EXPECT_TRUE(gone_within(unclaimed->pty->pid(), 10s));
  EXPECT_TRUE(alive(claimed->pty->pid()));
  // Another owner gets false and ends nothing, as the later claim still finds the terminal taken.
  EXPECT_FALSE(terminals.end(claimed->id, "someone else"));
  EXPECT_EQ(terminals.claim(
                claimed->id, "owner", [] {}, &mine),
            Terminals::Claim::Taken);
  EXPECT_TRUE(terminals.end(claimed->id, "owner"));
  // Read right after end returns and without waiting, so the callback has to run before that.
  EXPECT_TRUE(ended);
  EXPECT_TRUE(gone_within(claimed->pty->pid(), 10s));
}

TEST_F(Registry, EndingAnOwnerEndsOnlyItsTerminals) {
  Terminals terminals;
  auto kept = create(terminals);
  // Made without the helper, which would give it the same owner as the one that is to survive.
  auto other =
      terminals.create(io_.get_executor(), {"device", "", "/", process::child_environment()});
  auto removed = std::get<std::shared_ptr<const Terminal>>(other);
  terminals.end_owned_by("device");
  EXPECT_TRUE(gone_within(removed->pty->pid(), 10s));
  // Checked only after the other shell is gone, so the ending has had its effect by then.
  EXPECT_TRUE(alive(kept->pty->pid()));
}

}  // namespace
}  // namespace sidecar::terminal
