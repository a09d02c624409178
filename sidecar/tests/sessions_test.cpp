// Sessions and their messages over real HTTP: shapes, filters, changes, and what survives a
// restart or a hard kill.
#include <signal.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>

#include "support/sidecar_test.hpp"

namespace sidecar::testing {
namespace {

class Sessions : public SidecarTest {};

// The object check comes first because looking up a key in a value that is not an object throws. A
// failed ASSERT leaves only this helper, so the calling test goes on with its own checks.
void expect_session_shape(const json& session) {
  ASSERT_TRUE(session.is_object()) << session;
  EXPECT_TRUE(session["id"].is_string());
  EXPECT_TRUE(session["title"].is_string());
  EXPECT_TRUE(session["directory"].is_string());
  EXPECT_TRUE(session["time"]["created"].is_number_integer());
  EXPECT_TRUE(session["time"]["updated"].is_number_integer());
}

TEST_F(Sessions, CreateGetListAndDelete) {
  std::string alpha = folder("alpha");
  std::string beta = folder("beta");
  auto session = create_session("First", alpha);
  expect_session_shape(session);
  EXPECT_EQ(session["title"], "First");
  EXPECT_EQ(session["directory"], alpha);
  EXPECT_EQ(session["project"]["worktree"], alpha) << "a session's project is its own folder";
  EXPECT_EQ(session["project"]["name"], "alpha");
  EXPECT_EQ(session["projectID"], session["project"]["id"]);
  EXPECT_FALSE(session.contains("parentID"));
  // Times are in milliseconds: the bound lies in September 2020, while a clock value in whole
  // seconds would be about a thousand times too small and fail here.
  EXPECT_GT(session["time"]["created"].get<std::int64_t>(), 1'600'000'000'000);
  // An empty title falls back to the default one, and a second folder gives a second project,
  // since a project is tied to the folder and not to the server.
  auto untitled = create_session("", beta);
  EXPECT_EQ(untitled["title"], "New session");
  EXPECT_NE(untitled["projectID"], session["projectID"]);
  // With neither a body field nor a directory header the session belongs to no folder: its
  // directory is the empty string and its project is null.
  auto loose = api().post("/session", json::object()).body_json();
  EXPECT_EQ(loose["directory"], "");
  EXPECT_EQ(loose["project"], nullptr);

  auto got = api().get("/session/" + session["id"].get<std::string>());
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body_json(), session);

  // This list spans folders, so it holds all three sessions made above, including the one without
  // a folder. The filters that follow narrow the same three down to one or none.
  auto all = api().get("/experimental/session?limit=500").body_json();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0]["id"], loose["id"]) << "newest first";
  // The trailing slash is deliberate: the stored directory has none, so the query value has to be
  // normalised before it is compared.
  auto by_query = api().get("/session?directory=" + alpha + "/").body_json();
  ASSERT_EQ(by_query.size(), 1u);
  EXPECT_EQ(by_query[0]["id"], session["id"]);
  EXPECT_EQ(api().get("/experimental/session?directory=" + alpha).body_json().size(), 1u);
  auto by_header = api().get("/session", {"x-velmora-directory: " + beta}).body_json();
  ASSERT_EQ(by_header.size(), 1u);
  EXPECT_EQ(by_header[0]["id"], untitled["id"]);
  // The lower-case "fir" has to find "First", so the search ignores case. In the next request
  // "%25" decodes to a single "%", which as a wildcard would match titles instead of finding none.
  EXPECT_EQ(api().get("/session?search=fir").body_json().size(), 1u);
  EXPECT_EQ(api().get("/session?search=%25").body_json().size(), 0u)
      << "LIKE wildcards are literal";
  EXPECT_EQ(api().get("/experimental/session?limit=1").body_json().size(), 1u);
  EXPECT_EQ(api().get("/session?limit=x").status, 400);

  EXPECT_EQ(api().del("/session/" + session["id"].get<std::string>()).body_json(), json::object());
  EXPECT_EQ(api().get("/session/" + session["id"].get<std::string>()).status, 404);
  // Deleting is not silently repeatable: the first call answers an empty object, the second finds
  // nothing and answers 404.
  EXPECT_EQ(api().del("/session/" + session["id"].get<std::string>()).status, 404);
}

// The header holds percent-encoded UTF-8 whenever it holds a "%" (the interface encodes every
// path with a "%" or a character beyond ASCII); other clients may send raw UTF-8 or Latin-1.
TEST_F(Sessions, DirectoryHeaderIsDecodedByOneRule) {
  std::string root = folder("");
  folder("jürgen/Projekt");
  folder("项目 ✓");
  // Both "100%41" and "100A" exist on disk, since "%41" decodes to "A". Decoding the wrong number
  // of times therefore still hits a real folder, and only the comparison of the returned directory
  // reveals it.
  folder("100%41");
  folder("100A");
  struct Case {
    std::string header;
    std::string directory;
  };
  // Traced for the third case: "100%2541" decodes once to "100%41" and must stop there, as a
  // second pass would give "100A". The last two cases hold no "%", so their bytes are taken as
  // they are: valid UTF-8 stays, and the lone byte 0xFC, which is not valid UTF-8, is read as the
  // Latin-1 "ü".
  for (const auto& [header, directory] : std::vector<Case>{
           {root + "/j%C3%BCrgen/Projekt", root + "/jürgen/Projekt"},
           {root + "/%E9%A1%B9%E7%9B%AE%20%E2%9C%93", root + "/项目 ✓"},
           {root + "/100%2541", root + "/100%41"},
           {root + "/100%41", root + "/100A"},
           {root + "/jürgen/Projekt", root + "/jürgen/Projekt"},
           {root + "/j\xfcrgen/Projekt", root + "/jürgen/Projekt"},
       }) {
    auto response = api().post("/session", json::object(), {"x-velmora-directory: " + header});
    ASSERT_EQ(response.status, 200) << header << ": " << response.body;
    EXPECT_EQ(response.body_json()["directory"], directory) << header;
  }
  // Three of the six cases meant this folder: the encoded one, the raw UTF-8 one and the Latin-1
  // one. Finding all three under one query shows that they were stored with the same spelling.
  EXPECT_EQ(api().get("/session?directory=" + root + "/j%C3%BCrgen/Projekt").body_json().size(),
            3u);
}

// A session keeps the canonical folder it was made in; a folder that is not there is refused.
TEST_F(Sessions, SessionsKeepTheCanonicalFolderTheyWereMadeIn) {
  std::string project = folder("site");
  std::string other = folder("other");
  std::filesystem::create_directory_symlink(project, folder("") + "/link");
  // The unnamed stream is destroyed at the end of this statement, which closes the file, so it is
  // on disk before any request names it.
  std::ofstream(folder("") + "/file.txt") << "x";
  // Four spellings of one folder: a trailing slash, a detour through "..", a symbolic link and a
  // doubled slash. Each must be stored as the plain path, or the lists filtered by folder would
  // split one project into several.
  for (const std::string& given :
       {project + "/", project + "/../site", folder("") + "/link", project + "//"}) {
    auto response = api().post("/session", json::object(), {"x-velmora-directory: " + given});
    ASSERT_EQ(response.status, 200) << given << ": " << response.body;
    EXPECT_EQ(response.body_json()["directory"], project) << given;
  }
  // In order: not absolute, not there, a file instead of a folder, and a path that holds a NUL
  // byte once "%00" is decoded. The first entry is spelled as std::string so that the list has one
  // element type.
  for (const std::string& refused : {std::string("relative/path"), folder("") + "/missing",
                                     folder("") + "/file.txt", folder("") + "/nul%00x"}) {
    auto response = api().post("/session", json::object(), {"x-velmora-directory: " + refused});
    EXPECT_EQ(response.status, 400) << refused;
    EXPECT_NE(response.body.find("existing absolute folder"), std::string::npos) << response.body;
  }

  // Later calls name the session by id: another directory header changes nothing.
  std::string id = create_session("Stay", project)["id"];
  Headers elsewhere{"x-velmora-directory: " + other};
  EXPECT_EQ(api().get("/session/" + id, elsewhere).body_json()["directory"], project);
  auto renamed = api().patch("/session/" + id, {{"title", "Moved?"}}, elsewhere).body_json();
  EXPECT_EQ(renamed["directory"], project);
  auto fork = api().post("/session/" + id + "/fork", json::object(), elsewhere).body_json();
  EXPECT_EQ(fork["directory"], project);
  EXPECT_EQ(fork["project"]["worktree"], project);
  // The fork was requested with this same header, so an empty list also proves that the fork did
  // not land in the other folder.
  EXPECT_TRUE(api().get("/session", elsewhere).body_json().empty());
  EXPECT_EQ(api().del("/session/" + id, elsewhere).status, 200);
}

TEST_F(Sessions, RenameAndArchiveSurviveARestart) {
  auto session = create_session("Before");
  std::string id = session["id"];
  auto renamed = api().patch("/session/" + id, {{"title", "After"}});
  ASSERT_EQ(renamed.status, 200);
  EXPECT_EQ(renamed.body_json()["title"], "After");
  // The body names only the archive time; the title checked below must keep its new value, because
  // a change touches just the fields it carries.
  auto archived = api().patch("/session/" + id, {{"time", {{"archived", 1'700'000'000'000}}}});
  EXPECT_EQ(archived.body_json()["time"]["archived"], 1'700'000'000'000);
  EXPECT_EQ(archived.body_json()["title"], "After");

  // Everything read after this comes from a new server process, so the values must have been
  // stored in the database and not merely held in memory.
  restart();
  auto stored = api().get("/session/" + id).body_json();
  EXPECT_EQ(stored["title"], "After");
  EXPECT_EQ(stored["time"]["archived"], 1'700'000'000'000);
  EXPECT_TRUE(api().get("/session").body_json().empty()) << "archived sessions are not listed";
  EXPECT_EQ(api().get("/session?archived=true").body_json().size(), 1u);

  // Null is how a client takes a session out of the archive. The key then disappears from "time",
  // and the session is back in the default list.
  auto restored = api().patch("/session/" + id, {{"time", {{"archived", nullptr}}}}).body_json();
  EXPECT_FALSE(restored["time"].contains("archived"));
  EXPECT_EQ(api().get("/session").body_json().size(), 1u);
}

// A list asked for again comes from what was read before, until the database changes; a
// change that another program makes to the file shows at once as well, however it reaches the
// file: a plain commit, one that starts the log afresh after a checkpoint emptied it, one in a
// longer transaction, and our own right after another program's.
TEST_F(Sessions, ListsShowChangesThatAnotherProgramMakes) {
  std::string project = folder();
  std::string id = create_session("Ours", project)["id"];
  const Headers here = {"x-velmora-directory: " + project};
  // A second SQLite connection, held by the test itself, plays the other program. It writes to the
  // file the running server has open, without passing through the server.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((data_.path() / "velmora" / "velmora.db").c_str(), &other), SQLITE_OK);
  // The server may hold the write lock at that moment; the statement then waits up to five seconds
  // instead of failing at once with SQLITE_BUSY.
  sqlite3_busy_timeout(other, 5000);
  auto elsewhere = [&](const std::string& sql) {
    EXPECT_EQ(sqlite3_exec(other, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(other) << " in " << sql;
  };
  // Created and updated are both 1, the oldest possible neighbours for the real session, so that
  // one stays first in the list and its title can be checked at index 0.
  auto insert = [&](const std::string& name) {
    return "INSERT INTO sessions (id, title, directory, created, updated) VALUES ('ses_" + name +
           "', '" + name + "', '" + project + "', 1, 1);";
  };
  struct Change {
    const char* what;
    std::function<void()> make;
    std::size_t listed;       // sessions of the folder after it
    const char* first_title;  // the newest's
  };
  // The entries run in order on one database, so the counts add up: 1 session and "two" make 2,
  // "three" makes 3, "four" and "five" less the deleted "four" make 4, and the last entry only
  // renames.
  const Change changes[] = {
      {"a rename and a new session",
       [&] {
         elsewhere("UPDATE sessions SET title = 'Renamed elsewhere' WHERE id = '" + id + "';" +
                   insert("two"));
       },
       2, "Renamed elsewhere"},
      {"a commit into a log that a checkpoint emptied",
       [&] {
         // The TRUNCATE checkpoint copies the log into the database file and cuts the log to zero
         // length. The insert after it writes from the start of the log again, so a log that has
         // not grown is no sign that nothing changed.
         elsewhere("PRAGMA wal_checkpoint(TRUNCATE);");
         elsewhere(insert("three"));
       },
       3, "Renamed elsewhere"},
      {"a longer transaction",
       [&] {
         elsewhere("BEGIN; " + insert("four") + insert("five") +
                   "DELETE FROM sessions WHERE id = 'ses_four'; COMMIT;");
       },
       4, "Renamed elsewhere"},
      {"ours, after theirs",
       [&] {
         // The two renames follow each other with no list request between them. The server's own
         // write must not hide that the file had also changed from outside, and the later title
         // has to win.
         elsewhere("UPDATE sessions SET title = 'Theirs' WHERE id = '" + id + "';");
         api().patch("/session/" + id, {{"title", "Ours again"}}, here);
       },
       4, "Ours again"},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(change.what);
    // Asking twice matters: the first request reads the list and the second can be answered from
    // what was kept. Only with both lists kept this way does the change below test that they are
    // dropped.
    for (int ask = 0; ask < 2; ++ask) {
      ASSERT_EQ(api().get("/session", here).status, 200);
      ASSERT_EQ(api().get("/experimental/session").status, 200);
    }
    change.make();
    auto listed = api().get("/session", here).body_json();
    ASSERT_EQ(listed.size(), change.listed) << listed;
    EXPECT_EQ(listed[0]["title"], change.first_title) << listed;
    EXPECT_EQ(api().get("/experimental/session").body_json().size(), change.listed);
  }
  sqlite3_close(other);
}

TEST_F(Sessions, BadChangesAreRefused) {
  std::string id = create_session()["id"];
  // A title of the wrong type, a blank title, an archive time that is text, and a "time" that is
  // not an object.
  for (const json& body : {json{{"title", 5}}, json{{"title", "  "}},
                           json{{"time", {{"archived", "soon"}}}}, json{{"time", 3}}}) {
    EXPECT_EQ(api().patch("/session/" + id, body).status, 400) << body;
  }
  // An archive time is whole milliseconds within what a JavaScript date holds, or null.
  for (const char* archived : {"1e300", "-1", "1.5", "8640000000000001", "18446744073709551615",
                               "\"1700000000000\"", "{}", "[]", "true"}) {
    // The body is assembled as text so that each number reaches the server exactly as spelled.
    // 8640000000000001 is one past the largest JavaScript date, and 18446744073709551615 is 2^64 -
    // 1, which would turn into -1 if forced into a signed 64-bit integer. The valid title rides
    // along to show whether a refused body is applied in part.
    auto refused = api().request(
        "PATCH", "/session/" + id,
        std::string("{\"title\":\"Changed\",\"time\":{\"archived\":") + archived + "}}");
    EXPECT_EQ(refused.status, 400) << archived;
  }
  auto unchanged = api().get("/session/" + id).body_json();
  EXPECT_EQ(unchanged["title"], "New session") << "a refused change stores nothing";
  EXPECT_FALSE(unchanged["time"].contains("archived"));
  // Both ends of the range are included, and a number written with a decimal point is accepted
  // when its fraction is zero.
  for (const char* archived : {"0", "8640000000000000", "1700000000000.0"}) {
    auto taken = api().request("PATCH", "/session/" + id,
                               std::string("{\"time\":{\"archived\":") + archived + "}}");
    ASSERT_EQ(taken.status, 200) << archived;
    EXPECT_EQ(taken.body_json()["time"]["archived"], json::parse(archived).get<std::int64_t>());
  }
  // These bodies are acceptable in themselves, so the unknown session id is the only ground for
  // the 404.
  EXPECT_EQ(api().patch("/session/ses_missing", {{"title", "x"}}).status, 404);
  EXPECT_EQ(api().get("/session/ses_missing/message").status, 404);
  EXPECT_EQ(api().post("/session/ses_missing/abort", json::object()).status, 404);
  EXPECT_EQ(api().post("/session/ses_missing/message", text_prompt("hi")).status, 404);
}

TEST_F(Sessions, MessagesForkAndWorkflow) {
  FakeProvider provider;
  provider.reply_with({200, "text/event-stream", openai_stream({"Hello", " there"}), {}, false});
  connect_provider("openai", provider.base_url(), "sk-test");
  std::string id = create_session("Talk")["id"];
  for (const char* text : {"first", "second"}) {
    auto stream = prompt(id, text_prompt(text, "openai", "gpt-4o"));
    // The stream must end before the next prompt is sent and before the messages are read; the
    // checks below need a finished answer with its completion time.
    ASSERT_TRUE(stream->wait_end());
  }
  auto list = messages(id);
  // Two prompts, each followed by one answer, give four messages: even indices are the user's, odd
  // ones the assistant's. The two streamed pieces "Hello" and " there" are stored as one text.
  ASSERT_EQ(list.size(), 4u);
  for (const auto& message : list) {
    EXPECT_EQ(message["info"]["sessionID"], id);
    EXPECT_TRUE(message["info"]["id"].is_string());
    EXPECT_TRUE(message["info"]["time"]["created"].is_number_integer());
    ASSERT_TRUE(message["parts"].is_array());
    for (const auto& part : message["parts"]) EXPECT_TRUE(part["id"].is_string());
  }
  EXPECT_EQ(list[0]["info"]["role"], "user");
  EXPECT_EQ(list[0]["parts"][0]["text"], "first");
  EXPECT_EQ(list[1]["info"]["role"], "assistant");
  EXPECT_EQ(list[1]["parts"][0]["text"], "Hello there");
  EXPECT_TRUE(list[1]["info"]["time"]["completed"].is_number_integer());

  // The named message is included in the fork: naming index 1 copies indices 0 and 1. The copies
  // get message ids of their own and point to the new session, so the two conversations share no
  // message.
  auto fork = api().post("/session/" + id + "/fork", {{"messageID", list[1]["info"]["id"]}});
  ASSERT_EQ(fork.status, 200);
  auto forked = fork.body_json();
  expect_session_shape(forked);
  EXPECT_EQ(forked["parentID"], id);
  EXPECT_EQ(forked["directory"], folder());
  auto copied = messages(forked["id"]);
  ASSERT_EQ(copied.size(), 2u);
  EXPECT_EQ(copied[1]["parts"][0]["text"], "Hello there");
  EXPECT_EQ(copied[1]["info"]["sessionID"], forked["id"]);
  EXPECT_NE(copied[1]["info"]["id"], list[1]["info"]["id"]);
  EXPECT_EQ(
      messages(api().post("/session/" + id + "/fork", json::object()).body_json()["id"]).size(),
      4u);
  EXPECT_EQ(api().post("/session/" + id + "/fork", {{"messageID", "msg_unknown"}}).status, 404);
  // Three sessions exist by now, the original and two forks. Forks have a parent, so only the
  // original counts as a root.
  EXPECT_EQ(api().get("/session?roots=true").body_json().size(), 1u);

  // No goal workflow runs for a plain conversation: both candidates fail, so the page shows none.
  EXPECT_EQ(api().get("/session/" + id + "/workflow").status, 404);
  EXPECT_EQ(api().get("/agent/workflow/" + id).status, 404);
}

// A client that holds part of a long session asks for the messages after the last it holds,
// or for the newest ones before the first it holds; the list answers oldest first.
TEST_F(Sessions, MessagesAfterOrBeforeAMessage) {
  FakeProvider provider;
  provider.reply_with({200, "text/event-stream", openai_stream({"Sure"}), {}, false});
  connect_provider("openai", provider.base_url(), "sk-test");
  std::string id = create_session("Long")["id"];
  std::string other = create_session("Other")["id"];
  for (const char* text : {"one", "two", "three"}) {
    ASSERT_TRUE(prompt(id, text_prompt(text, "openai", "gpt-4o"))->wait_end());
  }
  ASSERT_TRUE(prompt(other, text_prompt("elsewhere", "openai", "gpt-4o"))->wait_end());
  auto all = messages(id);
  ASSERT_EQ(all.size(), 6u);
  auto at = [&](int index) { return all[index]["info"]["id"].get<std::string>(); };
  // This id is real but belongs to the other session, which lets the refusals below check that a
  // message is looked up within the session asked for.
  std::string foreign = messages(other)[0]["info"]["id"];

  struct Case {
    std::string query;
    std::vector<int> expected;  // indices into the whole list
  };
  // The named message itself is never part of the answer. A limit keeps the messages nearest to
  // it: after index 1 with limit 2 gives 2 and 3, and before index 4 with limit 2 also gives 2 and
  // 3, not 0 and 1. With a limit alone the newest are kept, so limit 3 gives 3, 4 and 5.
  for (const auto& [query, expected] : std::vector<Case>{
           {"after=" + at(5), {}},
           {"after=" + at(1), {2, 3, 4, 5}},
           {"after=" + at(1) + "&limit=2", {2, 3}},
           {"before=" + at(4) + "&limit=2", {2, 3}},
           {"before=" + at(4) + "&limit=10", {0, 1, 2, 3}},
           {"before=" + at(0), {}},
           {"before=" + at(3), {0, 1, 2}},
           {"limit=3", {3, 4, 5}},
           {"limit=100", {0, 1, 2, 3, 4, 5}},
       }) {
    auto response = api().get("/session/" + id + "/message?" + query);
    ASSERT_EQ(response.status, 200) << query << ": " << response.body;
    json wanted = json::array();
    // Whole messages are compared, in order, so a right selection returned newest first would
    // fail.
    for (int index : expected) wanted.push_back(all[index]);
    EXPECT_EQ(response.body_json(), wanted) << query;
  }

  struct Refusal {
    std::string query;
    int status;
    std::string reason;
  };
  // The texts are compared exactly: 0 and an empty limit get the wording with "from 1", -2 and
  // "many" the shorter one. A message of another session is answered just like an unknown one.
  for (const auto& [query, status, reason] : std::vector<Refusal>{
           {"limit=0", 400, "limit must be a whole number from 1"},
           {"limit=-2", 400, "limit must be a whole number"},
           {"limit=many", 400, "limit must be a whole number"},
           {"limit=", 400, "limit must be a whole number from 1"},
           {"after=", 400, "after must name a message"},
           {"before=&limit=2", 400, "before must name a message"},
           {"after=" + at(0) + "&before=" + at(5), 400, "after and before cannot be used together"},
           {"after=msg_unknown", 404, "Message not found in this session: msg_unknown"},
           {"before=" + foreign + "&limit=2", 404, "Message not found in this session: " + foreign},
       }) {
    auto response = api().get("/session/" + id + "/message?" + query);
    EXPECT_EQ(response.status, status) << query;
    EXPECT_EQ(response.body_json()["error"], reason) << query;
  }
  EXPECT_EQ(api().get("/session/ses_missing/message?limit=2").status, 404);
}

// Sessions whose creation was answered must all be there after a kill -9 in the middle of
// a stream of writes.
TEST_F(Sessions, NothingAnsweredIsLostWhenKilledMidWrite) {
  std::atomic<bool> stop{false};
  std::mutex mutex;
  // Guarded by the mutex while the writers run. An id enters only after its 200 has arrived, so
  // this is the set the server has promised to keep.
  std::vector<std::string> acknowledged;
  std::vector<std::thread> writers;
  writers.reserve(4);
  std::string kill_folder = folder("kill");
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      HttpClient client(sidecar_->base_url(), "velmora", sidecar_->password());
      for (int i = 0; !stop; ++i) {
        auto response =
            client.post("/session", {{"title", "w" + std::to_string(w) + "-" + std::to_string(i)}},
                        {"x-velmora-directory: " + kill_folder});
        // Once the server is killed a request no longer yields a 200, so each writer leaves its
        // loop here even if it has not yet seen the stop flag.
        if (response.status != 200) break;
        std::lock_guard lock(mutex);
        acknowledged.push_back(response.body_json()["id"]);
      }
    });
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    // The sleep comes before the lock is taken, so the writers are held up only for the short size
    // check. If 100 answers do not arrive within 60 seconds the loop ends anyway and the assertion
    // after the join reports it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::lock_guard lock(mutex);
    if (acknowledged.size() >= 100) break;
  }
  // The kill comes before the stop flag, so the writers are still sending when the process dies.
  // The other way round they could have finished, and nothing would be cut off in the middle.
  sidecar_->kill_hard();
  stop = true;
  // The join has to come before the assertion, because a failed ASSERT returns and destroying a
  // thread that is still joinable ends the test program. It also makes reading the list without
  // the mutex sound.
  for (auto& writer : writers) writer.join();

  ASSERT_GE(acknowledged.size(), 100u) << "the writers stopped early";
  start();
  auto listed = api().get("/experimental/session").body_json();
  std::set<std::string> present;
  for (const auto& session : listed) present.insert(session["id"].get<std::string>());
  for (const auto& id : acknowledged) EXPECT_TRUE(present.count(id)) << id;
  // More sessions than acknowledged ones are allowed: a write may have been stored just before the
  // kill without its answer reaching the writer.
  EXPECT_GE(present.size(), acknowledged.size());
}

}  // namespace
}  // namespace sidecar::testing
