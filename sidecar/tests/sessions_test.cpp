// Sessions and their messages over real HTTP: shapes, filters, changes, and what survives a
// restart or a hard kill.
#include <signal.h>

#include <atomic>

#include "support/sidecar_test.hpp"

namespace sidecar::testing {
namespace {

class Sessions : public SidecarTest {};

void expect_session_shape(const json& session) {
  ASSERT_TRUE(session.is_object()) << session;
  EXPECT_TRUE(session["id"].is_string());
  EXPECT_TRUE(session["title"].is_string());
  EXPECT_TRUE(session["directory"].is_string());
  EXPECT_TRUE(session["time"]["created"].is_number_integer());
  EXPECT_TRUE(session["time"]["updated"].is_number_integer());
}

TEST_F(Sessions, CreateGetListAndDelete) {
  auto session = create_session("First", "/work/alpha");
  expect_session_shape(session);
  EXPECT_EQ(session["title"], "First");
  EXPECT_EQ(session["directory"], "/work/alpha");
  EXPECT_FALSE(session.contains("parentID"));
  EXPECT_GT(session["time"]["created"].get<std::int64_t>(), 1'600'000'000'000);
  auto untitled = create_session("", "/work/beta");
  EXPECT_EQ(untitled["title"], "New session");

  auto got = api().get("/session/" + session["id"].get<std::string>());
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body_json(), session);

  auto all = api().get("/experimental/session?limit=500").body_json();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]["id"], untitled["id"]) << "newest first";
  auto alpha = api().get("/session?directory=%2Fwork%2Falpha").body_json();
  ASSERT_EQ(alpha.size(), 1u);
  EXPECT_EQ(alpha[0]["id"], session["id"]);
  auto by_header = api().get("/session", {"x-velmora-directory: /work/beta"}).body_json();
  ASSERT_EQ(by_header.size(), 1u);
  EXPECT_EQ(by_header[0]["id"], untitled["id"]);
  EXPECT_EQ(api().get("/session?search=fir").body_json().size(), 1u);
  EXPECT_EQ(api().get("/session?search=%25").body_json().size(), 0u)
      << "LIKE wildcards are literal";
  EXPECT_EQ(api().get("/experimental/session?limit=1").body_json().size(), 1u);
  EXPECT_EQ(api().get("/session?limit=x").status, 400);

  EXPECT_EQ(api().del("/session/" + session["id"].get<std::string>()).body_json(), json::object());
  EXPECT_EQ(api().get("/session/" + session["id"].get<std::string>()).status, 404);
  EXPECT_EQ(api().del("/session/" + session["id"].get<std::string>()).status, 404);
}

TEST_F(Sessions, DirectoryHeaderCarriesNonAsciiPaths) {
  // A page cannot put UTF-8 bytes in a header: it sends them percent-encoded.
  auto response =
      api().post("/session", json::object(), {"x-velmora-directory: /home/j%C3%BCrgen/Projekt"});
  EXPECT_EQ(response.body_json()["directory"], "/home/jürgen/Projekt");
  auto plain = api().post("/session", json::object(), {"x-velmora-directory: /data/100%41"});
  EXPECT_EQ(plain.body_json()["directory"], "/data/100%41");
  auto latin1 =
      api().post("/session", json::object(), {"x-velmora-directory: /home/j\xfcrgen/Projekt"});
  EXPECT_EQ(latin1.body_json()["directory"], "/home/jürgen/Projekt");
  auto listed = api().get("/session?directory=%2Fhome%2Fj%C3%BCrgen%2FProjekt").body_json();
  EXPECT_EQ(listed.size(), 2u);
}

TEST_F(Sessions, RenameAndArchiveSurviveARestart) {
  auto session = create_session("Before");
  std::string id = session["id"];
  auto renamed = api().patch("/session/" + id, {{"title", "After"}});
  ASSERT_EQ(renamed.status, 200);
  EXPECT_EQ(renamed.body_json()["title"], "After");
  auto archived = api().patch("/session/" + id, {{"time", {{"archived", 1'700'000'000'000}}}});
  EXPECT_EQ(archived.body_json()["time"]["archived"], 1'700'000'000'000);
  EXPECT_EQ(archived.body_json()["title"], "After");

  restart();
  auto stored = api().get("/session/" + id).body_json();
  EXPECT_EQ(stored["title"], "After");
  EXPECT_EQ(stored["time"]["archived"], 1'700'000'000'000);
  EXPECT_TRUE(api().get("/session").body_json().empty()) << "archived sessions are not listed";
  EXPECT_EQ(api().get("/session?archived=true").body_json().size(), 1u);

  auto restored = api().patch("/session/" + id, {{"time", {{"archived", nullptr}}}}).body_json();
  EXPECT_FALSE(restored["time"].contains("archived"));
  EXPECT_EQ(api().get("/session").body_json().size(), 1u);
}

TEST_F(Sessions, BadChangesAreRefused) {
  std::string id = create_session()["id"];
  for (const json& body : {json{{"title", 5}}, json{{"title", "  "}},
                           json{{"time", {{"archived", "soon"}}}}, json{{"time", 3}}}) {
    EXPECT_EQ(api().patch("/session/" + id, body).status, 400) << body;
  }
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
    ASSERT_TRUE(stream->wait_end());
  }
  auto list = messages(id);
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

  auto fork = api().post("/session/" + id + "/fork", {{"messageID", list[1]["info"]["id"]}});
  ASSERT_EQ(fork.status, 200);
  auto forked = fork.body_json();
  expect_session_shape(forked);
  EXPECT_EQ(forked["parentID"], id);
  EXPECT_EQ(forked["directory"], "/work/project");
  auto copied = messages(forked["id"]);
  ASSERT_EQ(copied.size(), 2u);
  EXPECT_EQ(copied[1]["parts"][0]["text"], "Hello there");
  EXPECT_EQ(copied[1]["info"]["sessionID"], forked["id"]);
  EXPECT_NE(copied[1]["info"]["id"], list[1]["info"]["id"]);
  EXPECT_EQ(
      messages(api().post("/session/" + id + "/fork", json::object()).body_json()["id"]).size(),
      4u);
  EXPECT_EQ(api().post("/session/" + id + "/fork", {{"messageID", "msg_unknown"}}).status, 404);
  EXPECT_EQ(api().get("/session?roots=true").body_json().size(), 1u);

  // No goal workflow runs for a plain conversation: both candidates fail, so the page shows none.
  EXPECT_EQ(api().get("/session/" + id + "/workflow").status, 404);
  EXPECT_EQ(api().get("/agent/workflow/" + id).status, 404);
}

// Sessions whose creation was answered must all be there after a kill -9 in the middle of
// a stream of writes.
TEST_F(Sessions, NothingAnsweredIsLostWhenKilledMidWrite) {
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::vector<std::string> acknowledged;
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      HttpClient client(sidecar_->base_url(), "velmora", sidecar_->password());
      for (int i = 0; !stop; ++i) {
        auto response =
            client.post("/session", {{"title", "w" + std::to_string(w) + "-" + std::to_string(i)}},
                        {"x-velmora-directory: /work/kill"});
        if (response.status != 200) break;
        std::lock_guard lock(mutex);
        acknowledged.push_back(response.body_json()["id"]);
      }
    });
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::lock_guard lock(mutex);
    if (acknowledged.size() >= 100) break;
  }
  sidecar_->kill_hard();
  stop = true;
  for (auto& writer : writers) writer.join();

  ASSERT_GE(acknowledged.size(), 100u) << "the writers stopped early";
  start();
  auto listed = api().get("/experimental/session").body_json();
  std::set<std::string> present;
  for (const auto& session : listed) present.insert(session["id"].get<std::string>());
  for (const auto& id : acknowledged) EXPECT_TRUE(present.count(id)) << id;
  EXPECT_GE(present.size(), acknowledged.size());
}

}  // namespace
}  // namespace sidecar::testing
