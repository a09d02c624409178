// Memory over replies in a long session: each run reads a history near the model's budget,
// and what its trees and copies took is given back when it ends, on whichever thread it ran.
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/sidecar_test.hpp"

namespace sidecar::testing {
namespace {

class ReplyMemory : public SidecarTest {
 protected:
  // The process's own pages, whatever else shares its libraries.
  long private_kib() {
    std::ifstream rollup("/proc/" + std::to_string(sidecar_->pid()) + "/smaps_rollup");
    long total = 0;
    std::string line;
    while (std::getline(rollup, line)) {
      if (line.rfind("Private_Clean:", 0) == 0 || line.rfind("Private_Dirty:", 0) == 0)
        total += std::stol(line.substr(line.find(':') + 1));
    }
    return total;
  }

  // Waits until no thread of the sidecar runs, a few looks in a row. A reply's stream ends
  // before its run gives the freed memory back, which takes milliseconds: a figure read in
  // between holds what is about to go.
  void wait_idle() {
    const auto tasks = "/proc/" + std::to_string(sidecar_->pid()) + "/task";
    int quiet = 0;
    for (int look = 0; look < 2000 && quiet < 3; ++look) {
      bool busy = false;
      for (const auto& task : std::filesystem::directory_iterator(tasks)) {
        std::ifstream stat(task.path() / "stat");
        std::string text;
        std::getline(stat, text);
        auto close = text.rfind(')');
        char state = close != std::string::npos && close + 2 < text.size() ? text[close + 2] : '?';
        busy = busy || state == 'R' || state == 'D';
      }
      quiet = busy ? 0 : quiet + 1;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // Restarts the sidecar on a database where `id` holds `count` messages of 2 kB of text.
  void seed_history(const std::string& id, int count) {
    client_.reset();
    ASSERT_EQ(sidecar_->stop(), 0);
    sqlite3* db = nullptr;
    auto file = data_.path() / "velmora" / "velmora.db";
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    std::string fill =
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(count) +
        "), m(i, role) AS (SELECT i, CASE i % 2 WHEN 1 THEN 'user' ELSE 'assistant' END FROM n) "
        "INSERT INTO messages (id, session_id, role, info, parts) SELECT 'msg_seed' || i, ?1, "
        "role, json_object('id', 'msg_seed' || i, 'sessionID', ?1, 'role', role, 'time', "
        "json_object('created', i, 'completed', i)), json_array(json_object('id', 'prt_seed' || "
        "i, 'type', 'text', 'text', substr(replace(hex(zeroblob(1000)), '00', 'word '), 1, "
        "2000))) FROM m";
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, fill.c_str(), -1, &stmt, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_bind_text(stmt, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE) << sqlite3_errmsg(db);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    start();
  }
};

TEST_F(ReplyMemory, RunsOverALongHistoryLeaveNoMemoryBehind) {
  std::string id = create_session("Long")["id"];
  seed_history(id, 200);
  FakeProvider provider;
  provider.reply_with(
      {200, "text/event-stream", openai_stream({"A short ", "answer."}), {}, false});
  connect_provider("openai", provider.base_url(), "sk-test");
  auto reply = [&] {
    ASSERT_TRUE(prompt(id, text_prompt("Next", "openai", "gpt-4o"))->wait_end());
  };
  reply();
  wait_idle();
  long first = private_kib();
  for (int i = 0; i < 24; ++i) reply();
  wait_idle();
  // Every event-loop thread has run replies by now; each kept about 1.5 MiB when nothing was
  // given back.
  EXPECT_LT(private_kib() - first, 2048) << "KiB more after 24 replies";
}

}  // namespace
}  // namespace sidecar::testing
