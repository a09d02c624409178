// The bounds of a session: what a prompt and a session may store.
#include "store/db.hpp"
#include "store/repository.hpp"
#include "support/agent_fixture.hpp"

namespace sidecar::testing {
namespace {

class History : public Agent {};

TEST_F(History, APromptOverACapIsRefusedAndNothingOfItIsStored) {
  connect(kOpenAi);
  provider_.reply_with(streamed(openai_stream({"ok"})));
  struct Case {
    const char* limit;
    std::vector<std::size_t> before;  // prompts the session takes first
    std::size_t refused;
    const char* says;
  };
  for (const auto& [limit, before, refused, says] : std::vector<Case>{
           {"message", {}, (16u << 20) + 1, "a message may hold at most 16 MiB"},
           {"session",
            {15u << 20, 15u << 20, 15u << 20, 15u << 20},
            5u << 20,
            "its messages may hold at most 64 MiB"},
       }) {
    SCOPED_TRACE(limit);
    std::string id = project_session();
    for (std::size_t size : before) run(id, body(kOpenAi, std::string(size, 'x')));
    std::size_t stored = messages(id).size();
    std::size_t asked = provider_.requests().size();

    auto stream = prompt(id, body(kOpenAi, std::string(refused, 'y')));
    ASSERT_TRUE(stream->wait_end(std::chrono::seconds(60)));
    EXPECT_EQ(stream->status(), 413);
    json answer = json::parse(stream->body(), nullptr, false);
    ASSERT_TRUE(answer.is_object()) << stream->body().substr(0, 200);
    EXPECT_NE(answer.value("error", "").find(says), std::string::npos) << answer;
    EXPECT_EQ(messages(id).size(), stored) << "nothing of a refused prompt is stored";
    EXPECT_EQ(provider_.requests().size(), asked);

    EXPECT_EQ(reply_text(run(id, body(kOpenAi, "still there?"))), "ok");
    EXPECT_EQ(messages(id).size(), stored + 2);
  }
}

// The stored size the session cap is checked against, through every way messages change.
TEST(SessionSize, FollowsEveryChangeOfItsMessages) {
  TempFolder data;
  auto db = store::Database::open(data.path() / "velmora.db", {});
  store::Repository repository(*db);
  auto bytes_in_file = [&](const std::string& session) {
    auto lock = db->lock();
    auto stmt = db->prepare(
        "SELECT coalesce(sum(length(CAST(info AS BLOB)) + length(CAST(parts AS BLOB))), 0) "
        "FROM messages WHERE session_id = ?");
    stmt.bind(1, session);
    stmt.step();
    return stmt.integer(0);
  };
  auto session = repository.create_session("Sized", "");
  auto message = [&](const std::string& id, const std::string& role, const std::string& text) {
    return store::MessageRow{id,
                             session.id,
                             role,
                             {{"id", id}, {"role", role}, {"time", {{"created", 1}}}},
                             json::array({{{"type", "text"}, {"text", text}}})};
  };
  EXPECT_EQ(repository.session_bytes(session.id), 0);
  repository.add_message(message("msg_1", "user", "Grüße ✓ aus Köln"));
  auto reply = message("msg_2", "assistant", "");
  repository.add_message(reply);
  EXPECT_EQ(repository.session_bytes(session.id), bytes_in_file(session.id))
      << "bytes, not characters";
  reply.parts[0]["text"] = std::string(5000, 'r');
  repository.update_message(reply);
  EXPECT_EQ(repository.session_bytes(session.id), bytes_in_file(session.id));
  EXPECT_GT(repository.session_bytes(session.id), 5000);
  EXPECT_EQ(repository.close_interrupted_messages(), 1);
  EXPECT_EQ(repository.session_bytes(session.id), bytes_in_file(session.id));
  auto fork = std::get<store::SessionRow>(repository.fork_session(session.id, "msg_1"));
  EXPECT_EQ(repository.session_bytes(fork.id), bytes_in_file(fork.id));
  EXPECT_LT(repository.session_bytes(fork.id), repository.session_bytes(session.id));
  EXPECT_TRUE(repository.delete_session(session.id));
  EXPECT_EQ(repository.session_bytes(fork.id), bytes_in_file(fork.id));
}

}  // namespace
}  // namespace sidecar::testing
