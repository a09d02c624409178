// The command tool: its time limit, output cap, environment and working folder, and an abort
// that kills its whole process group.
#include <signal.h>

#include "support/agent_fixture.hpp"

namespace sidecar::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Adds two things to the shared agent fixture: a run that carries a batch of tool calls through
// one prompt, and a check for dead processes that reads Linux's /proc.
class Command : public Agent {
 protected:
  // Runs the tool calls in one model turn and answers their tool parts.
  std::vector<json> run_tools(const std::vector<ScriptedCall>& calls) {
    connect(kOpenAi);
    // Two replies are queued because the run asks the provider twice: the first answer holds the
    // tool calls, the second follows their results with plain text and so ends the run. They must
    // be queued before the prompt is sent.
    provider_.script({streamed(openai_tool_stream(calls)), streamed(openai_stream({"ok"}))});
    std::string id = project_session();
    run(id, body(kOpenAi, "Run it"));
    // Message 0 is the prompt and message 1 the reply that holds the tool parts.
    return tool_parts(messages(id)[1]);
  }

  // Signal 0 delivers nothing and only asks whether the process can be signalled. A killed process
  // that is not yet reaped still answers, so its state is read as well. If the stat file vanishes
  // in between, the line stays empty and the result is false, which a polling caller settles on
  // its next try.
  static bool gone(pid_t pid) {
    if (::kill(pid, 0) != 0) return true;
    // Killed but not yet reaped by its new parent.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The program name stands in parentheses and may itself contain spaces or brackets, so the
    // last one is sought. In "42 (a) b) Z 1" the state letter is two places after it.
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
  }
};

TEST_F(Command, RunsInTheProjectWithoutStdinOrCredentials) {
  // Results are checked by position, in the order of these calls. In the first, cat returns only
  // when its input ends, so the echoed line shows that it did not wait for any. In the third no
  // shell is involved, so $HOME stays as written, and printf repeats its format for each argument.
  auto tools = run_tools({
      {"pwd", "run", {{"command", "pwd; cat; echo \"stdin ended\""}}},
      {"env", "run", {{"command", "env"}}},
      {"argv", "run", {{"argv", {"printf", "[%s]", "two words", "$HOME"}}}},
      {"fail", "run", {{"command", "echo oops >&2; exit 3"}}},
      {"missing", "run", {{"argv", {"no-such-program-velmora"}}}},
      {"secret", "run", {{"command", "echo token=abc123 key sk-abcdefghijklmnopqrstuv"}}},
  });
  ASSERT_EQ(tools.size(), 6u);
  EXPECT_EQ(tools[0]["state"]["output"], project_.string() + "\nstdin ended\n[exit code 0]");
  std::string env = tools[1]["state"]["output"];
  EXPECT_EQ(env.find("VELMORA_SERVER_PASSWORD"), std::string::npos);
  EXPECT_EQ(env.find(sidecar_->password()), std::string::npos);
  EXPECT_NE(env.find("PATH="), std::string::npos);
  EXPECT_EQ(tools[2]["state"]["output"], "[two words][$HOME]\n[exit code 0]")
      << "an argument list reaches the program as it is";
  EXPECT_EQ(tools[3]["state"]["status"], "error");
  EXPECT_EQ(tools[3]["state"]["error"], "[stderr]\noops\n[exit code 3]");
  EXPECT_EQ(tools[3]["state"]["metadata"]["exit_code"], 3);
  EXPECT_EQ(tools[4]["state"]["status"], "error");
  EXPECT_EQ(tools[5]["state"]["output"], "token=[REDACTED] key [REDACTED]\n[exit code 0]");
}

TEST_F(Command, ProviderKeysNeitherReachNorLeaveACommand) {
  // The environment is fixed when a process starts, so the running sidecar is stopped and another
  // started with the key in its own environment. The client for the old one is dropped first.
  client_.reset();
  EXPECT_EQ(sidecar_->stop(), 0);
  SidecarProcess::Options options;
  options.env["OPENAI_API_KEY"] = "env-key-4f1b2c3d4e5f6a7b";
  start(std::move(options));
  // A stored key of no known shape: only knowing it lets the scrubbing find it.
  connect_provider("openai", provider_.base_url(), "stored9a8b7c6d5e4f3a2b");
  write_text(project_ / "notes.txt", "the key is stored9a8b7c6d5e4f3a2b\n");
  provider_.script(
      {streamed(openai_tool_stream({{"env", "run", {{"command", "env"}}},
                                    {"cat", "run", {{"argv", {"cat", "notes.txt"}}}}})),
       streamed(openai_stream({"ok"}))});
  std::string id = project_session();
  run(id, body(kOpenAi, "Run it"));
  auto tools = tool_parts(messages(id)[1]);
  ASSERT_EQ(tools.size(), 2u);
  std::string env = tools[0]["state"]["output"];
  EXPECT_EQ(env.find("OPENAI_API_KEY"), std::string::npos) << env;
  EXPECT_EQ(env.find("env-key-4f1b2c3d4e5f6a7b"), std::string::npos);
  EXPECT_EQ(tools[1]["state"]["output"], "the key is [REDACTED]\n[exit code 0]");
  // The last request is the one that carries the tool results back, so it is where a leaked key
  // would appear.
  EXPECT_EQ(provider_.requests().back().body.find("stored9a8b7c6d5e4f3a2b"), std::string::npos)
      << "nor does the model read it";
}

TEST_F(Command, TheTimeLimitAndTheOutputCapHold) {
  // The slow command prints at once and again after 30 seconds, so a limit of 1 second must keep
  // the first word and lose the second. The loud one produces 3,000,000 bytes, far over the cap,
  // yet still counts as completed: cutting the output is not a failure, and the pipeline's status
  // is that of head.
  auto tools = run_tools({
      {"slow", "run", {{"command", "echo started; sleep 30; echo late"}, {"timeout", 1}}},
      {"loud", "run", {{"command", "yes abcdefghijklmnopqrstuvwxyz | head -c 3000000"}}},
  });
  ASSERT_EQ(tools.size(), 2u);
  auto slow = tools[0]["state"];
  EXPECT_EQ(slow["status"], "error");
  EXPECT_TRUE(slow["metadata"]["timed_out"].get<bool>());
  EXPECT_EQ(slow["error"], "started\n[stopped after the time limit of 1 s]");
  auto loud = tools[1]["state"];
  EXPECT_EQ(loud["status"], "completed");
  EXPECT_TRUE(loud["metadata"]["truncated"].get<bool>());
  std::string output = loud["output"];
  EXPECT_LT(output.size(), 31'000u);
  EXPECT_NE(output.find("more bytes not shown"), std::string::npos);
}

TEST_F(Command, AbortKillsTheCommandsProcessGroup) {
  connect(kOpenAi);
  provider_.script(
      {streamed(openai_tool_stream(
           {{"hold",
             "run",
             {{"command", "sleep 300 & echo $! > child.pid; echo $$ > shell.pid; wait"}}}})),
       streamed(openai_stream({"never asked"}))});
  std::string id = project_session();
  // The prompt is only started here, leaving the test free to act while the command is still
  // running.
  auto stream = prompt(id, body(kOpenAi, "Hold on"));
  // The command wrote both ids once it runs.
  auto written = [&] {
    // The shell creates each file before echo fills it, so existing is not enough. An empty file
    // would also make stoi throw below.
    return !read_text(project_ / "shell.pid").empty() && !read_text(project_ / "child.pid").empty();
  };
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!written() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(written());
  pid_t shell = std::stoi(read_text(project_ / "shell.pid"));
  pid_t child = std::stoi(read_text(project_ / "child.pid"));
  // Without this, finding the child gone later would prove nothing about the abort.
  EXPECT_FALSE(gone(child));

  ASSERT_EQ(api().post("/session/" + id + "/abort", json::object()).status, 200);
  // The stream must end first, so that the reply read below is the finished one.
  ASSERT_TRUE(stream->wait_end());
  // Processes die a little after the signal, so their end is polled for with a fresh 30 seconds.
  // Running out of time only leaves the loop, and the checks after it report the failure.
  deadline = std::chrono::steady_clock::now() + 30s;
  while ((!gone(shell) || !gone(child)) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(gone(shell));
  EXPECT_TRUE(gone(child)) << "the background child went with its group";

  auto reply = messages(id)[1];
  EXPECT_EQ(reply["info"]["error"]["type"], "aborted");
  auto tools = tool_parts(reply);
  ASSERT_EQ(tools.size(), 1u);
  EXPECT_EQ(tools[0]["state"]["status"], "error");
  // Two replies were scripted, so a second request would have been answered, and only this count
  // shows that none was made.
  EXPECT_EQ(provider_.requests().size(), 1u) << "no turn after the abort";
}

}  // namespace
}  // namespace sidecar::testing
