// The bounds of a session over real HTTP: what a prompt and a session may store, and the part
// of the history each model turn is sent.
#include "store/db.hpp"
#include "store/repository.hpp"
#include "support/agent_fixture.hpp"

namespace sidecar::testing {
namespace {

// Drives sessions through the HTTP API against a scripted provider, then checks what was stored
// and what the provider was asked. The first two tests share these helpers: one turns a recorded
// provider request into short strings that can be compared whole, the others mark the newest
// message before a step and read just what was stored after it. The mark has to be taken before
// the prompt under test, or its messages would be missed. The last test works on the repository
// directly, without the server, and compares its size figure with one computed from the table.
class History : public Agent {
 protected:
  // The user texts and tool results a provider request carried, in order ("tool" for a result).
  static std::vector<std::string> sent_turns(const SeenRequest& request) {
    std::vector<std::string> out;
    json body = request.body_json();
    for (const auto& message : body["messages"]) {
      std::string role = message["role"];
      if (role == "system") continue;
      // Call and result are both shown with the call's id, so a request that carries one without
      // its partner shows up in the comparison. Of several calls in one message only the first is
      // listed.
      if (role == "tool") {
        out.push_back("tool " + message["tool_call_id"].get<std::string>());
      } else if (message.contains("tool_calls")) {
        out.push_back("calls " + message["tool_calls"][0]["id"].get<std::string>());
      } else {
        // Content comes either as a plain string or as an array of parts, of which the first one's
        // text is taken.
        std::string text = message["content"].is_string()
                               ? message["content"].get<std::string>()
                               : message["content"][0]["text"].get<std::string>();
        // A long text shows as its first letter and its length.
        out.push_back(role + " " +
                      (text.size() > 100 ? text.substr(0, 1) + std::to_string(text.size()) : text));
      }
    }
    return out;
  }

  // The id of the session's newest message ("" for none), read alone.
  std::string newest_message(const std::string& session) {
    json newest = api().get("/session/" + session + "/message?limit=1").body_json();
    return newest.empty() ? "" : newest[0]["info"]["id"].get<std::string>();
  }

  // The messages stored after the one `id` names (all of them for ""), without the many MiB
  // before it.
  json messages_after(const std::string& session, const std::string& id) {
    // A session without messages has no id to put in the query, so everything it holds counts as
    // new.
    if (id.empty()) return messages(session);
    auto response = api().get("/session/" + session + "/message?after=" + id);
    EXPECT_EQ(response.status, 200) << response.body;
    return response.body_json();
  }
};

TEST_F(History, APromptOverACapIsRefusedAndNothingOfItIsStored) {
  connect(kOpenAi);
  provider_.reply_with(streamed(openai_stream({"ok"})));
  struct Case {
    const char* limit;
    std::vector<std::size_t> before;  // prompts the session takes first
    std::size_t refused;
    const char* says;
  };
  // The first case is one byte over the message cap, in an empty session. In the second each
  // prompt is below 16 MiB, so only the sum can refuse it: 4 x 15 = 60 MiB are stored, and 5 more
  // make 65, over 64.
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
    std::string newest = newest_message(id);
    // Taken after the preparing prompts, which reach the provider too; an equal count later shows
    // that the refused prompt never did.
    std::size_t asked = provider_.request_count();

    auto stream = prompt(id, body(kOpenAi, std::string(refused, 'y')));
    ASSERT_TRUE(stream->wait_end(std::chrono::seconds(60)));
    EXPECT_EQ(stream->status(), 413);
    // Parsing without exceptions lets a body that is not JSON fail the next assertion, which
    // prints its start.
    json answer = json::parse(stream->body(), nullptr, false);
    ASSERT_TRUE(answer.is_object()) << stream->body().substr(0, 200);
    EXPECT_NE(answer.value("error", "").find(says), std::string::npos) << answer;
    EXPECT_EQ(messages_after(id, newest).size(), 0u) << "nothing of a refused prompt is stored";
    EXPECT_EQ(provider_.request_count(), asked);

    EXPECT_EQ(reply_text(run(id, body(kOpenAi, "still there?"))), "ok");
    // The mark still dates from before the refusal, so the two messages are the new prompt and its
    // reply.
    EXPECT_EQ(messages_after(id, newest).size(), 2u);
  }
}

// Four exchanges: a tool call with large arguments and its result, then texts of 200,000,
// 150,000 and 500,000 bytes. Each request holds the newest exchanges that fit 400,000 bytes.
TEST_F(History, EachTurnIsSentTheNewestWholeExchangesThatFitTheBudget) {
  connect(kOpenAi);
  std::string id = project_session();
  // Both answers serve the one prompt: the first asks for the tool, the second follows its result.
  // With the three later prompts that makes five requests.
  provider_.script({
      streamed(openai_tool_stream(
          {{"w1", "write", {{"path", "notes.txt"}, {"content", std::string(60'000, 'n')}}}})),
      streamed(openai_stream({"wrote"})),
  });
  run(id, body(kOpenAi, "write the notes"));
  provider_.reply_with(streamed(openai_stream({"ok"})));
  for (char letter : {'b', 'c', 'd'}) {
    // With the 60,000 bytes of the tool call, b gives about 260,000 and fits. Adding c gives about
    // 410,000, so the oldest exchange is dropped and about 350,000 remain.
    std::size_t size = letter == 'b' ? 200'000 : letter == 'c' ? 150'000 : 500'000;
    run(id, body(kOpenAi, std::string(size, letter)));
  }
  auto requests = provider_.requests();
  ASSERT_EQ(requests.size(), 5u);
  using Turns = std::vector<std::string>;
  EXPECT_EQ(sent_turns(requests[1]), (Turns{"user write the notes", "calls w1", "tool w1"}));
  EXPECT_EQ(sent_turns(requests[2]), (Turns{"user write the notes", "calls w1", "tool w1",
                                            "assistant wrote", "user b200000"}))
      << "a history that fits is sent whole";
  EXPECT_EQ(sent_turns(requests[3]), (Turns{"user b200000", "assistant ok", "user c150000"}))
      << "the oldest exchange goes whole, its tool call together with the result";
  EXPECT_EQ(sent_turns(requests[4]), (Turns{"user d500000"}))
      << "a prompt larger than the budget is sent alone";
  // The fifth request is left out because its prompt alone exceeds the budget.
  for (std::size_t i = 0; i < 4; ++i) EXPECT_LT(requests[i].body.size(), 400'000u);
  EXPECT_EQ(messages(id).size(), 8u) << "the stored history stays whole";
}

// The stored size the session cap is checked against, through every way messages change.
TEST(SessionSize, FollowsEveryChangeOfItsMessages) {
  TempFolder data;
  auto db = store::Database::open(data.path() / "velmora.db", {});
  store::Repository repository(*db);
  // Length of a text counts characters in SQLite, hence the casts to BLOB, which make it count
  // bytes. The sum over no rows is NULL, which coalesce turns into 0 for an empty session.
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
  // This text has 16 characters but 21 bytes in UTF-8, so a size counted in characters would
  // differ.
  repository.add_message(message("msg_1", "user", "Grüße ✓ aus Köln"));
  auto reply = message("msg_2", "assistant", "");
  repository.add_message(reply);
  EXPECT_EQ(repository.session_bytes(session.id), bytes_in_file(session.id))
      << "bytes, not characters";
  reply.parts[0]["text"] = std::string(5000, 'r');
  repository.update_message(reply);
  EXPECT_EQ(repository.session_bytes(session.id), bytes_in_file(session.id));
  EXPECT_GT(repository.session_bytes(session.id), 5000);
  // Closing changes a stored message without a call to update_message, so the size is compared
  // again afterwards.
  EXPECT_EQ(repository.close_interrupted_messages(), 1);
  EXPECT_EQ(repository.session_bytes(session.id), bytes_in_file(session.id));
  // Forking at msg_1 leaves out the 5,000-byte reply, so the fork must be smaller than its source.
  // If no session came back, std::get throws and the test fails.
  auto fork = std::get<store::SessionRow>(repository.fork_session(session.id, "msg_1"));
  EXPECT_EQ(repository.session_bytes(fork.id), bytes_in_file(fork.id));
  EXPECT_LT(repository.session_bytes(fork.id), repository.session_bytes(session.id));
  EXPECT_TRUE(repository.delete_session(session.id));
  // Deleting the source must leave the fork's messages and its size as they were.
  EXPECT_EQ(repository.session_bytes(fork.id), bytes_in_file(fork.id));
}

}  // namespace
}  // namespace sidecar::testing
