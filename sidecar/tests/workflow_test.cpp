// The goal workflow of "auto": phases, the evaluator, its limits, and its status while and
// after it runs.
#include "support/agent_fixture.hpp"

namespace sidecar::testing {
namespace {

class Workflow : public Agent {
 protected:
  json workflow(const std::string& id) {
    auto response = api().get("/session/" + id + "/workflow");
    EXPECT_EQ(response.status, 200) << response.body;
    return response.body_json();
  }

  // The ASSERT leaves only this helper when it fails; the calling test goes on.
  void limits(int iterations, int turns) {
    ASSERT_EQ(api().patch("/config", {{"max_iterations", iterations}, {"max_turns", turns}}).status,
              200);
  }

  static FakeReply says(const std::string& text) { return streamed(openai_stream({text})); }
  // A verdict is ordinary reply text that happens to be JSON, just as a model would send it.
  static FakeReply verdict(const std::string& word, const std::string& reason) {
    return says(json({{"verdict", word}, {"reason", reason}}).dump());
  }

  // Text for each of the six phases, the code phase writing `file` first when given.
  static std::vector<FakeReply> iteration(const std::string& file = "") {
    // Holds one reply per turn, in the order the phases ask: six without a file, seven with one,
    // because a tool call needs a further turn to answer its result.
    std::vector<FakeReply> out = {says("1. Write the file.")};
    if (!file.empty()) {
      out.push_back(
          streamed(openai_tool_stream({{"w", "write", {{"path", file}, {"content", "reached"}}}})));
    }
    for (const char* text : {"Written.", "Checked.", "Looks right.", "Nothing unsafe.", "Done."})
      out.push_back(says(text));
    return out;
  }

  static std::string last_user_text(const json& request) {
    const auto& last = request["messages"].back();
    // Message content may be a plain string or a list of pieces; pieces without text add nothing.
    if (last["content"].is_string()) return last["content"];
    std::string text;
    for (const auto& piece : last["content"]) text += piece.value("text", "");
    return text;
  }
};

TEST_F(Workflow, AnAutoRunMovesThroughItsPhasesAndEndsCompleted) {
  limits(2, 30);
  connect(kOpenAi);
  // The script has 15 replies: six phases and a verdict, then seven turns with the write and a
  // second verdict. Order matters, as the provider hands them out by turn and not by phase.
  std::vector<FakeReply> script = iteration();
  script.push_back(verdict("continue", "goal.txt is missing."));
  for (auto& reply : iteration("goal.txt")) script.push_back(std::move(reply));
  script.push_back(verdict("met", "goal.txt exists."));
  provider_.script(std::move(script));
  std::string id = project_session();
  std::string stream = run(id, body(kOpenAi, "Create goal.txt", "auto"));

  EXPECT_EQ(read_text(project_ / "goal.txt"), "reached");
  std::vector<std::string> phases;
  for (const auto& line : of_type(stream, "workflow")) {
    std::string phase = line["workflow"]["phase"];
    // A phase can be reported more than once in a row, so repeats are folded. Only the previous
    // entry is compared, which keeps the second round's "plan" and the phases after it.
    if (phases.empty() || phases.back() != phase) phases.push_back(phase);
  }
  EXPECT_EQ(phases,
            (std::vector<std::string>{"plan", "code", "test", "review", "security", "final", "plan",
                                      "code", "test", "review", "security", "final", "done"}));
  json status = workflow(id);
  EXPECT_EQ(status["phase"], "done");
  EXPECT_EQ(status["status"], "completed");
  EXPECT_EQ(status["iterations"], 2);
  EXPECT_EQ(status["max_iterations"], 2);
  EXPECT_EQ(status["turn_count"], 15) << "7 turns, then 8 with the write";
  EXPECT_EQ(status["max_turns"], 30);
  EXPECT_EQ(status["condition"], "Create goal.txt");
  EXPECT_EQ(status["last_reason"], "goal.txt exists.");
  // Both routes must give the same status.
  EXPECT_EQ(api().get("/agent/workflow/" + id).body_json(), status);

  auto requests = provider_.requests();
  ASSERT_EQ(requests.size(), 15u);
  // Lists the tool names sent with one request; a request without "tools" gives an empty list.
  auto offered = [&](std::size_t index) {
    std::vector<std::string> names;
    json request = requests[index].body_json();
    for (const auto& tool : request.value("tools", json::array()))
      names.push_back(tool["function"]["name"]);
    return names;
  };
  EXPECT_EQ(offered(0), (std::vector<std::string>{"read", "list", "find", "search"}))
      << "the plan phase only reads";
  auto coding = offered(1);
  EXPECT_NE(std::find(coding.begin(), coding.end(), "write"), coding.end());
  // Requests 0 to 5 are the first round's phases, so 6 is its evaluator and 7 the second round's
  // plan, which must carry the evaluator's reason.
  EXPECT_TRUE(offered(6).empty()) << "the evaluator has no tools";
  EXPECT_NE(last_user_text(requests[6].body_json()).find("evaluator"), std::string::npos);
  EXPECT_NE(last_user_text(requests[7].body_json())
                .find("The last evaluation said: goal.txt "
                      "is missing."),
            std::string::npos);
  // The evaluator's answer is the workflow's, not part of the reply.
  EXPECT_EQ(reply_text(stream).find("verdict"), std::string::npos);
  // Entry 0 is the user's message and entry 1 the reply, a single message for all phases.
  auto reply = messages(id)[1];
  EXPECT_EQ(reply["info"]["agent"], "auto");
  EXPECT_FALSE(reply["info"].contains("error"));
}

TEST_F(Workflow, AnAutoRunEndsBlockedAtItsLimit) {
  struct Case {
    int max_iterations;
    int max_turns;
    std::string phase;
    int turns;
    std::string reason;
  };
  connect(kOpenAi);
  // In the first case six phases and the verdict make 7 turns, and "continue" meets the limit of
  // one iteration, so the reason ends with the evaluator's words. In the second, plan, code and
  // test use up 3 turns; the run stops on reaching review, before any evaluator, so the reason
  // names the limit alone.
  for (const auto& limit :
       {Case{1, 30, "final", 7, "Iteration limit reached: 1 of 1. Tests still fail."},
        Case{3, 3, "review", 3, "Turn limit reached: 3 of 3 turns."}}) {
    SCOPED_TRACE(limit.reason);
    limits(limit.max_iterations, limit.max_turns);
    std::vector<FakeReply> script = iteration();
    script.push_back(verdict("continue", "Tests still fail."));
    provider_.script(std::move(script));
    // A new session per case keeps the counts of the first run out of the second.
    std::string id = project_session();
    run(id, body(kOpenAi, "Make the tests pass", "auto"));
    json status = workflow(id);
    EXPECT_EQ(status["status"], "blocked");
    EXPECT_EQ(status["phase"], limit.phase);
    EXPECT_EQ(status["iterations"], 1);
    EXPECT_EQ(status["turn_count"], limit.turns);
    EXPECT_EQ(status["last_reason"], limit.reason);
  }
}

TEST_F(Workflow, ItsStatusShowsWhileItRunsAndAbortEndsIt) {
  limits(3, 30);
  connect(kOpenAi);
  // Three replies carry the run through plan, code and test, so the fourth request is the review.
  provider_.script({says("1. Look."), says("Changed."), says("Tested.")});
  // Only the first piece of the stream is sent, so the turn begins but cannot finish by itself.
  provider_.reply_with({200, "text/event-stream", {openai_stream({"Reviewing"})[0]}, {}, true});
  std::string id = project_session();
  EXPECT_EQ(api().get("/session/" + id + "/workflow").status, 404) << "none before the run";
  // prompt hands back the open stream, which lets the test ask for the status during the run.
  auto stream = prompt(id, body(kOpenAi, "Ship it", "auto"));
  // The review turn has begun and its provider holds the connection open.
  ASSERT_TRUE(stream->wait_for(
      [](const std::string& body) { return body.find("Reviewing") != std::string::npos; }));
  json running = workflow(id);
  EXPECT_EQ(running["status"], "active");
  EXPECT_EQ(running["phase"], "review");
  EXPECT_EQ(running["iterations"], 1);

  ASSERT_EQ(api().post("/session/" + id + "/abort", json::object()).status, 200);
  ASSERT_TRUE(stream->wait_end());
  // The abort must also drop the connection to the provider, not just end the client's stream.
  EXPECT_TRUE(provider_.wait_stalled_client_gone());
  json stopped = workflow(id);
  // A user's abort counts as "failed", unlike a limit, which gives "blocked"; the reply itself
  // records it as an error of type "aborted".
  EXPECT_EQ(stopped["status"], "failed");
  EXPECT_EQ(stopped["last_reason"], "Stopped: Aborted by the user");
  auto reply = messages(id)[1];
  EXPECT_EQ(reply["info"]["error"]["type"], "aborted");
}

}  // namespace
}  // namespace sidecar::testing
