// Backups of the real sidecar: checked copies without keys, the list's order, folder rules,
// retention that spares foreign files, a restore with its safety copy, copies made while
// prompts are written, and the automatic backup.
#include <sqlite3.h>
#include <sys/stat.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "backup/service.hpp"
#include "support/sidecar_test.hpp"

namespace sidecar::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string iso_time(std::int64_t ms) {
  std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(ms % 1000));
  return text;
}

std::string file_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 0777;
}

// A backup file opened read-only for the test's own look.
class Copy {
 public:
  explicit Copy(const fs::path& file) {
    EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  }
  ~Copy() { sqlite3_close(db_); }
  std::string one(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
    std::string out;
    if (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
      auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
      out = text ? text : "";
    }
    sqlite3_finalize(stmt);
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
};

class Backup : public SidecarTest {
 protected:
  void SetUp() override {
    SidecarTest::SetUp();
    // The automatic backup stays out of the counts.
    ASSERT_EQ(api().patch("/config", {{"autobackup", false}}).status, 200);
  }

  fs::path default_folder() { return data_.path() / "velmora" / "backups"; }

  json backup_now(const json& body = json::object()) {
    auto answer = api().post("/backup/now", body);
    EXPECT_EQ(answer.status, 200) << answer.body;
    return answer.body_json();
  }

  json list() {
    auto answer = api().get("/backup/list");
    EXPECT_EQ(answer.status, 200) << answer.body;
    return answer.body_json();
  }

  fs::path live_database() { return data_.path() / "velmora" / "velmora.db"; }

  // Restarts the sidecar on a database that holds `blobs` messages of 64 KiB more, in a
  // session of their own ("filler").
  void fill_database(int blobs) {
    client_.reset();
    ASSERT_EQ(sidecar_->stop(), 0);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(live_database().c_str(), &db), SQLITE_OK);
    std::string fill =
        "INSERT INTO sessions (id, title, directory, created, updated) "
        "VALUES ('filler', 'Filler', '/', 0, 0);"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(blobs) +
        ") INSERT INTO messages (id, session_id, role, info, parts) "
        "SELECT 'filler-' || i, 'filler', 'user', '{}', hex(randomblob(32768)) FROM n;";
    EXPECT_EQ(sqlite3_exec(db, fill.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    start();
  }

  // Two MCP servers whose secrets (an environment value, a header) carry `secret`.
  static json mcp_servers(const std::string& secret) {
    return {
        {"tools", {{"type", "stdio"}, {"command", {"/bin/true"}}, {"env", {{"TOKEN", secret}}}}},
        {"remote",
         {{"type", "http"},
          {"url", "http://127.0.0.1:9/mcp"},
          {"headers", {{"Authorization", "Bearer mcp-header-" + secret}}}}}};
  }

  // The MCP servers as the live database holds them, read past the configuration route.
  json stored_mcp_servers() {
    return json::parse(Copy(live_database()).one("SELECT value FROM config WHERE key = 'mcp'"));
  }

  std::set<std::string> session_titles() {
    std::set<std::string> titles;
    for (const auto& session : api().get("/session").body_json())
      titles.insert(session["title"].get<std::string>());
    return titles;
  }
};

TEST_F(Backup, NowAnswersWithACheckedCopyThatHoldsNoKeys) {
  FakeProvider provider;
  connect_provider("openai", provider.base_url(), "sk-earlier-key-0123456789");
  // A larger entry moves the row, leaving the earlier one's bytes in the database's free space.
  json map = api().get("/config").body_json()["provider"];
  map["openai"]["options"]["apiKey"] = "sk-current-key-0123456789";
  map["openai"]["options"]["headers"] = std::string(20000, 'h');
  ASSERT_EQ(
      api().patch("/config", {{"provider", map}, {"mcp", mcp_servers("mcp-env-secret")}}).status,
      200);
  create_session("Kept in the copy");

  json made = backup_now();
  fs::path file = made["path"].get<std::string>();
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(file.parent_path(), default_folder());
  EXPECT_EQ(made["size"], fs::file_size(file));
  EXPECT_EQ(made["file_count"], 1);
  EXPECT_TRUE(made["timestamp"].is_number_integer());
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(mode_of(default_folder()), 0700u);
  EXPECT_FALSE(fs::exists(file.string() + "-wal")) << "a plain file, without a write-ahead log";

  std::string bytes = file_bytes(file);
  EXPECT_EQ(bytes.find("sk-earlier-key"), std::string::npos);
  EXPECT_EQ(bytes.find("sk-current-key"), std::string::npos);
  Copy copy(file);
  EXPECT_EQ(copy.one("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(copy.one("SELECT title FROM sessions"), "Kept in the copy");
  json providers = json::parse(copy.one("SELECT value FROM config WHERE key = 'provider'"));
  EXPECT_EQ(providers["openai"]["options"]["baseURL"], provider.base_url());
  EXPECT_FALSE(providers["openai"]["options"].contains("apiKey"));
  EXPECT_EQ(bytes.find("mcp-env-secret"), std::string::npos);
  EXPECT_EQ(bytes.find("mcp-header-"), std::string::npos);
  json servers = json::parse(copy.one("SELECT value FROM config WHERE key = 'mcp'"));
  EXPECT_EQ(servers["tools"], (json{{"type", "stdio"}, {"command", {"/bin/true"}}}));
  EXPECT_EQ(servers["remote"], (json{{"type", "http"}, {"url", "http://127.0.0.1:9/mcp"}}));

  // The live configuration keeps its key.
  std::string id = create_session()["id"];
  provider.reply_with({200, "text/event-stream", openai_stream({"ok"}), {}, false});
  ASSERT_TRUE(prompt(id, text_prompt("hi", "openai", "m"))->wait_end());
  ASSERT_TRUE(provider.wait_requests(1));
  EXPECT_EQ(provider.requests().back().headers["authorization"],
            "Bearer sk-current-key-0123456789");
}

TEST_F(Backup, ListIsNewestFirstAndStatusReadsTheNewest) {
  auto empty = api().get("/backup/status").body_json();
  EXPECT_EQ(empty["backup_path"], default_folder().string());
  EXPECT_FALSE(empty.contains("last_backup"));
  EXPECT_EQ(list(), json::array());

  std::vector<std::int64_t> made;
  made.reserve(3);
  for (int i = 0; i < 3; ++i) made.push_back(backup_now()["timestamp"].get<std::int64_t>());
  auto listed = list();
  ASSERT_EQ(listed.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(listed[i]["timestamp"], made[2 - i]);
  EXPECT_GT(made[1], made[0]);
  EXPECT_GT(made[2], made[1]);

  auto status = api().get("/backup/status").body_json();
  EXPECT_EQ(status["last_backup"], made[2]);
  EXPECT_EQ(status["size"], listed[0]["size"]);
  EXPECT_EQ(status["valid"], true);
}

TEST_F(Backup, FoldersMustBeAbsoluteAndExistBlankMeansTheDefault) {
  TempFolder chosen;
  for (const char* bad : {"relative/folder", "/no/such/velmora/folder"}) {
    EXPECT_EQ(api().post("/backup/now", {{"backupDir", bad}}).status, 400) << bad;
    auto status = api().get(std::string("/backup/status?backupDir=") + bad);
    ASSERT_EQ(status.status, 200) << bad;
    EXPECT_EQ(status.body_json()["valid"], false) << bad;
    EXPECT_EQ(status.body_json()["backup_path"], bad);
  }
  EXPECT_EQ(api().post("/backup/now", {{"backupDir", 5}}).status, 400);

  json once = backup_now({{"backupDir", chosen.path().string()}});
  EXPECT_EQ(fs::path(once["path"].get<std::string>()).parent_path(), chosen.path());
  auto there = api().get("/backup/status?backupDir=" + chosen.path().string()).body_json();
  EXPECT_EQ(there["last_backup"], once["timestamp"]);
  EXPECT_EQ(list(), json::array()) << "the list is of the sidecar's own folder";

  ASSERT_EQ(api().patch("/config", {{"backup_path", chosen.path().string()}}).status, 200);
  EXPECT_EQ(list().size(), 1u);
  json configured = backup_now();
  EXPECT_EQ(fs::path(configured["path"].get<std::string>()).parent_path(), chosen.path());
  EXPECT_EQ(mode_of(configured["path"].get<std::string>()), 0600u);

  ASSERT_EQ(api().patch("/config", {{"backup_path", "  "}}).status, 200);
  json fallback = backup_now({{"backupDir", ""}});
  EXPECT_EQ(fs::path(fallback["path"].get<std::string>()).parent_path(), default_folder());
  EXPECT_EQ(list().size(), 1u);

  // A configured folder that went away is reported, not silently replaced.
  auto gone = std::make_unique<TempFolder>();
  ASSERT_EQ(api().patch("/config", {{"backup_path", gone->path().string()}}).status, 200);
  gone.reset();
  auto refused = api().post("/backup/now", json::object());
  EXPECT_EQ(refused.status, 400);
  EXPECT_NE(refused.body.find("backup_path"), std::string::npos) << refused.body;
  // Status and list still answer, so that the section can show the folder and offer a reset.
  auto status = api().get("/backup/status");
  ASSERT_EQ(status.status, 200) << status.body;
  EXPECT_EQ(status.body_json()["valid"], false);
  EXPECT_NE(status.body_json()["error"].get<std::string>().find("not an existing folder"),
            std::string::npos);
  auto listed = api().get("/backup/list");
  ASSERT_EQ(listed.status, 200) << listed.body;
  EXPECT_EQ(listed.body_json(), json::array());
}

TEST_F(Backup, RetentionKeepsTheNewestTenOwnBackupsAndSparesForeignFiles) {
  TempFolder folder;
  const fs::path& dir = folder.path();
  { std::ofstream(dir / "notes.txt") << "mine"; }
  { std::ofstream(dir / "velmora-backup-20200101T000000.000Z.db") << "not a database"; }
  {
    // A database of someone else's under a backup's name.
    sqlite3* db = nullptr;
    sqlite3_open((dir / "velmora-backup-20200102T000000.000Z.db").c_str(), &db);
    sqlite3_exec(db, "CREATE TABLE t (x); INSERT INTO t VALUES (1);", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  fs::create_directory(dir / "velmora-backup-20200103T000000.000Z.db");
  fs::create_symlink(dir / "notes.txt", dir / "velmora-backup-20200104T000000.000Z.db");
  { std::ofstream(dir / ".velmora-backup-20200105T000000.000Z.db.partial") << "stale"; }
  ASSERT_EQ(api().patch("/config", {{"backup_path", dir.string()}}).status, 200);

  std::vector<std::string> made;
  made.reserve(12);
  for (int i = 0; i < 12; ++i) made.push_back(backup_now()["path"].get<std::string>());
  auto listed = list();
  ASSERT_EQ(listed.size(), 10u);
  EXPECT_EQ(listed[0]["path"], made[11]);
  EXPECT_EQ(listed[9]["path"], made[2]);
  EXPECT_FALSE(fs::exists(made[0]));
  EXPECT_FALSE(fs::exists(made[1]));
  for (const char* foreign :
       {"notes.txt", "velmora-backup-20200101T000000.000Z.db",
        "velmora-backup-20200102T000000.000Z.db", "velmora-backup-20200103T000000.000Z.db",
        "velmora-backup-20200104T000000.000Z.db"}) {
    EXPECT_TRUE(fs::exists(fs::symlink_status(dir / foreign))) << foreign;
  }
  EXPECT_EQ(file_bytes(dir / "notes.txt"), "mine");
  EXPECT_FALSE(fs::exists(dir / ".velmora-backup-20200105T000000.000Z.db.partial"))
      << "an interrupted copy of our own is cleared";
}

TEST_F(Backup, RestoreBringsBackThatMomentAfterASafetyCopy) {
  FakeProvider provider;
  connect_provider("openai", provider.base_url(), "sk-live-key-0123456789");
  ASSERT_EQ(api().patch("/config", {{"mcp", mcp_servers("secret-then")}}).status, 200);
  create_session("Before");
  api().post("/knowledge/remember", {{"text", "Remembered before"}});
  auto moment = backup_now()["timestamp"].get<std::int64_t>();
  create_session("After");
  api().post("/knowledge/remember", {{"text", "Remembered after"}});
  ASSERT_EQ(api()
                .patch("/config", {{"character", "humorous"}, {"mcp", mcp_servers("secret-now")}})
                .status,
            200);

  EXPECT_EQ(api().post("/backup/restore", {{"timestamp", iso_time(moment + 1)}}).status, 404);
  EXPECT_EQ(api().post("/backup/restore", {{"timestamp", "yesterday"}}).status, 400);
  EXPECT_EQ(api().post("/backup/restore", json::object()).status, 400);
  EXPECT_EQ(session_titles(), (std::set<std::string>{"Before", "After"}));

  auto restored = api().post("/backup/restore", {{"timestamp", iso_time(moment)}});
  ASSERT_EQ(restored.status, 200) << restored.body;
  auto outcome = restored.body_json();
  EXPECT_EQ(outcome["success"], true);
  EXPECT_EQ(outcome["restored"]["timestamp"], moment);
  auto safety = outcome["safety_backup"];
  EXPECT_GT(safety["timestamp"].get<std::int64_t>(), moment);

  EXPECT_EQ(session_titles(), (std::set<std::string>{"Before"}));
  auto knowledge = api().get("/knowledge").body_json()["decisions"];
  ASSERT_EQ(knowledge.size(), 1u);
  EXPECT_EQ(knowledge[0]["text"], "Remembered before");
  // The settings of now stay, the key among them.
  EXPECT_EQ(api().get("/config").body_json()["character"], "humorous");
  EXPECT_EQ(stored_mcp_servers(), mcp_servers("secret-now"));
  std::string id = create_session()["id"];
  provider.reply_with({200, "text/event-stream", openai_stream({"ok"}), {}, false});
  ASSERT_TRUE(prompt(id, text_prompt("hi", "openai", "m"))->wait_end());
  ASSERT_TRUE(provider.wait_requests(1));
  EXPECT_EQ(provider.requests().back().headers["authorization"], "Bearer sk-live-key-0123456789");

  auto listed = list();
  ASSERT_GE(listed.size(), 2u);
  EXPECT_EQ(listed[0]["timestamp"], safety["timestamp"]) << "the safety copy is the newest";

  // The safety copy undoes the restore, and the numeric form of a time is accepted too.
  auto undone = api().post("/backup/restore", {{"timestamp", safety["timestamp"]}});
  ASSERT_EQ(undone.status, 200) << undone.body;
  EXPECT_EQ(session_titles(), (std::set<std::string>{"Before", "After"}));

  restart();
  EXPECT_EQ(session_titles(), (std::set<std::string>{"Before", "After"}));
}

TEST_F(Backup, CopiesMadeWhilePromptsAreWrittenAreWholeAndNoPromptIsLost) {
  // Enough data for the copy to take many steps.
  ASSERT_NO_FATAL_FAILURE(fill_database(256));

  FakeProvider provider;
  provider.reply_with(
      {200, "text/event-stream", openai_stream({"one ", "two ", "three"}), 15ms, false});
  connect_provider("openai", provider.base_url(), "sk-test");
  std::vector<std::string> ids;
  ids.reserve(6);
  for (int i = 0; i < 6; ++i) ids.push_back(create_session("Session " + std::to_string(i))["id"]);

  std::atomic<bool> done{false};
  std::atomic<int> written{0};
  std::thread writer([&] {
    HttpClient client(sidecar_->base_url(), "velmora", sidecar_->password());
    while (!done) {
      auto answer =
          client.post("/knowledge/remember", {{"text", "note " + std::to_string(written.load())}});
      if (answer.status == 200) ++written;
    }
  });
  std::vector<std::unique_ptr<StreamCall>> streams;
  for (int round = 0; round < 2; ++round) {
    for (const auto& id : ids) streams.push_back(prompt(id, text_prompt("go", "openai", "m")));
    std::vector<json> made;
    made.reserve(2);
    for (int i = 0; i < 2; ++i) made.push_back(backup_now());
    for (auto& stream : streams) ASSERT_TRUE(stream->wait_end());
    for (const auto& backup : made) {
      Copy copy(backup["path"].get<std::string>());
      EXPECT_EQ(copy.one("PRAGMA integrity_check"), "ok");
      EXPECT_GE(std::stoi(copy.one("SELECT count(*) FROM sessions")), 7);
      EXPECT_EQ(copy.one("SELECT count(*) FROM messages WHERE session_id = 'filler'"), "256");
    }
    streams.clear();
  }
  done = true;
  writer.join();

  EXPECT_GT(written.load(), 0);
  for (const auto& id : ids) {
    auto stored = messages(id);
    ASSERT_EQ(stored.size(), 4u) << id;
    EXPECT_EQ(stored[1]["parts"][0]["text"], "one two three");
    EXPECT_EQ(stored[3]["parts"][0]["text"], "one two three");
  }
  auto knowledge = api().get("/knowledge").body_json()["decisions"];
  EXPECT_EQ(static_cast<int>(knowledge.size()), written.load()) << "every write was kept";
}

TEST_F(Backup, StoppingWhileACopyIsMadeEndsCleanly) {
  ASSERT_NO_FATAL_FAILURE(fill_database(512));
  std::thread requester([&] {
    HttpClient client(sidecar_->base_url(), "velmora", sidecar_->password());
    client.post("/backup/now", json::object());
  });
  // Stops once the copy has begun: its folder is made for it.
  for (int i = 0; i < 500 && !fs::exists(default_folder()); ++i) std::this_thread::sleep_for(2ms);
  EXPECT_EQ(sidecar_->stop(), 0);
  requester.join();
}

// The automatic backup, driven directly.
TEST(AutomaticBackup, DailyUnlessSwitchedOff) {
  TempFolder folder;
  auto db = store::Database::open(folder.path() / "velmora.db", {});
  store::Repository repository(*db);
  backup::BackupService backups(*db, repository, folder.path() / "backups");
  auto run = [&] {
    boost::asio::io_context io;
    std::optional<backup::BackupInfo> made;
    boost::asio::co_spawn(
        io, backups.run_automatic(),
        [&](const std::exception_ptr& failure, std::optional<backup::BackupInfo> result) {
          if (failure) std::rethrow_exception(failure);
          made = std::move(result);
        });
    io.run();
    return made;
  };

  repository.update_config([](const json&) { return json{{"autobackup", false}}; });
  EXPECT_FALSE(run()) << "switched off";
  repository.update_config([](const json&) { return json{{"autobackup", nullptr}}; });
  auto first = run();
  ASSERT_TRUE(first) << "on when not set, and due without any backup";
  EXPECT_FALSE(run()) << "not due again within a day";

  // The only backup is now two days old.
  fs::path older =
      first->path.parent_path() / backup::file_name(first->timestamp - 2LL * 24 * 3600 * 1000);
  fs::rename(first->path, older);
  auto second = run();
  ASSERT_TRUE(second);
  EXPECT_EQ(backup::list_backups(folder.path() / "backups").size(), 2u);
}

}  // namespace
}  // namespace sidecar::testing
