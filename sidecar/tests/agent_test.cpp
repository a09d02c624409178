// The agent engine against fake providers that script tool calls: the tool loop over both
// protocols, the file tools in a real temporary project, the modes, and the path battery.
#include <sys/stat.h>

#include "support/agent_fixture.hpp"

namespace sidecar::testing {
namespace {

namespace fs = std::filesystem;

// Follows one tool call through the event stream, the provider's requests and the stored message,
// once per protocol within the same fixture.
TEST_F(Agent, ReadToolResultGoesBackToTheModelAndTheAnswerArrives) {
  for (const Protocol* protocol : {&kOpenAi, &kAnthropic}) {
    SCOPED_TRACE(protocol->provider);
    write_text(project_ / "notes.txt", "the secret word is plum\n");
    connect(*protocol);
    // Two scripted replies make two model turns: the first asks for the file after a line of text,
    // the second answers in two pieces that must be joined.
    provider_.script(
        {streamed(protocol->tools({{"call_1", "read", {{"path", "notes.txt"}}}}, "Let me look.")),
         streamed(protocol->text({"The word ", "is plum."}, 11, 7))});
    // The provider keeps the requests of the earlier protocol too, so only the growth from here on
    // is checked.
    std::size_t before = provider_.requests().size();
    std::string id = project_session();
    std::string stream = run(id, body(*protocol, "What is the word?"));

    // The stream puts a blank line between the texts of two turns; the stored parts further down
    // hold the same texts without it.
    EXPECT_EQ(reply_text(stream), "Let me look.\n\nThe word is plum.");
    auto tools = of_type(stream, "tool");
    // One call gives two events, first running and then completed. The assertion stops the test
    // before the indexes below could run past the end.
    ASSERT_EQ(tools.size(), 2u) << stream;
    EXPECT_EQ(tools[0]["part"]["state"]["status"], "running");
    EXPECT_EQ(tools[0]["part"]["state"]["input"], json({{"path", "notes.txt"}}));
    EXPECT_EQ(tools[1]["part"]["state"]["status"], "completed");

    // The second turn carries the call and its result.
    auto requests = provider_.requests();
    ASSERT_EQ(requests.size(), before + 2);
    std::string second = requests.back().body;
    EXPECT_NE(second.find("the secret word is plum"), std::string::npos);
    auto sent = requests.back().body_json()["messages"];
    // The protocols place the call and its result differently. OpenAI has a tool_calls list on the
    // assistant message and then a message of role "tool"; Anthropic has a tool_use block after
    // the assistant's text and then a message holding a tool_result block. Both must repeat the id
    // call_1, which ties the result to its call.
    if (std::string(protocol->provider) == "openai") {
      EXPECT_EQ(sent[sent.size() - 2]["tool_calls"][0]["function"]["name"], "read");
      EXPECT_EQ(sent.back()["role"], "tool");
      EXPECT_EQ(sent.back()["tool_call_id"], "call_1");
    } else {
      EXPECT_EQ(sent[sent.size() - 2]["content"].back()["type"], "tool_use");
      EXPECT_EQ(sent.back()["content"][0]["type"], "tool_result");
      EXPECT_EQ(sent.back()["content"][0]["tool_use_id"], "call_1");
    }

    // The stored reply: text, the tool part, text; tokens summed over both turns.
    auto stored = messages(id);
    // The prompt and one reply: both model turns end up in a single stored message.
    ASSERT_EQ(stored.size(), 2u);
    auto reply = stored[1];
    ASSERT_EQ(reply["parts"].size(), 3u) << reply;
    EXPECT_EQ(reply["parts"][0]["text"], "Let me look.");
    auto tool = reply["parts"][1];
    EXPECT_EQ(tool["type"], "tool");
    EXPECT_EQ(tool["tool"], "read");
    EXPECT_EQ(tool["state"]["status"], "completed");
    EXPECT_EQ(tool["state"]["output"], "the secret word is plum\n");
    EXPECT_LE(tool["state"]["time"]["start"], tool["state"]["time"]["end"]);
    EXPECT_EQ(reply["parts"][2]["text"], "The word is plum.");
    // Either total is above the 11 scripted for the text turn, so counting the last turn alone
    // would fail here.
    EXPECT_EQ(reply["info"]["tokens"]["input"],
              std::string(protocol->provider) == "openai" ? 16 : 17);
    EXPECT_EQ(reply["info"]["agent"], "build");
    EXPECT_EQ(reply["info"]["model"]["providerID"], protocol->provider);

    // A later prompt sends the whole exchange again, tool call and result included.
    provider_.script({streamed(protocol->text({"Still plum."}, 1, 1))});
    run(id, body(*protocol, "And again?"));
    EXPECT_NE(provider_.requests().back().body.find("the secret word is plum"), std::string::npos);
  }
}

// Three tool turns in a row, where the refused edit in the middle must neither change the file nor
// end the loop.
TEST_F(Agent, WriteAndEditChangeARealFile) {
  connect(kOpenAi);
  provider_.script({
      streamed(openai_tool_stream(
          {{"w", "write", {{"path", "src/app.txt"}, {"content", "alpha\nbeta\nbeta\n"}}}})),
      // Ambiguous: refused, the file stays as it is.
      streamed(openai_tool_stream(
          {{"e1",
            "edit",
            {{"path", "src/app.txt"}, {"old_string", "beta"}, {"new_string", "x"}}}})),
      streamed(openai_tool_stream({{"e2",
                                    "edit",
                                    {{"path", "src/app.txt"},
                                     {"old_string", "alpha\nbeta"},
                                     {"new_string", "alpha\ngamma"}}}})),
      streamed(openai_stream({"Done."})),
  });
  std::string id = project_session();
  run(id, body(kOpenAi, "Write and fix the file"));
  // "beta" alone matches twice, but "alpha\nbeta" spans the line break and matches once, so only
  // the first beta becomes gamma.
  EXPECT_EQ(read_text(project_ / "src" / "app.txt"), "alpha\ngamma\nbeta\n");
  // What the agent makes in the project follows the user's mask, not the sidecar's own.
  mode_t mask = ::umask(0);
  ::umask(mask);
  // Reduces the status to plain permission bits, to be compared with what the mask leaves: with a
  // mask of 022 the file must have 0644 and the folder 0755.
  auto mode = [](const fs::path& path) {
    return static_cast<mode_t>(fs::status(path).permissions() & fs::perms::mask);
  };
  EXPECT_EQ(mode(project_ / "src" / "app.txt"), 0666 & ~mask);
  EXPECT_EQ(mode(project_ / "src"), 0777 & ~mask);
  auto tools = tool_parts(messages(id)[1]);
  ASSERT_EQ(tools.size(), 3u);
  EXPECT_EQ(tools[0]["state"]["status"], "completed");
  EXPECT_EQ(tools[1]["state"]["status"], "error");
  EXPECT_NE(tools[1]["state"]["error"].get<std::string>().find("occurs 2 times"),
            std::string::npos);
  EXPECT_EQ(tools[2]["state"]["status"], "completed");
  // No temporary file is left beside it.
  std::vector<std::string> names;
  // The folder is listed whole, so a leftover under whatever name would show up as a second entry.
  for (const auto& entry : fs::directory_iterator(project_ / "src"))
    names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"app.txt"});
}

// The scripted model calls write although plan mode does not offer it, so the refusal has to come
// from running the call and not just from the list of tools sent.
TEST_F(Agent, PlanModeRefusesAWriteTool) {
  connect(kAnthropic);
  provider_.script({
      streamed(anthropic_tool_stream(
          {{"toolu_1", "write", {{"path", "plan.txt"}, {"content", "changed"}}}}, "")),
      streamed(anthropic_stream({"Here is the plan."})),
  });
  std::string id = project_session();
  run(id, body(kAnthropic, "Plan it", "plan"));
  EXPECT_FALSE(fs::exists(project_ / "plan.txt"));
  auto tools = tool_parts(messages(id)[1]);
  ASSERT_EQ(tools.size(), 1u);
  EXPECT_EQ(tools[0]["state"]["status"], "error");
  EXPECT_NE(tools[0]["state"]["error"].get<std::string>().find("not available in plan mode"),
            std::string::npos);
  // The first request shows what the model was offered before it made its call.
  auto offered = provider_.requests().front().body_json()["tools"];
  for (const auto& tool : offered) EXPECT_NE(tool["name"], "write");
}

// Each attempt names something outside the project by parent steps, an absolute path, a link or an
// embedded NUL. All must fail, and the outside folder must be the same afterwards.
TEST_F(Agent, NoPathLeadsOutOfTheProject) {
  // A linked folder, an absolute link and a relative link, each leading outside, because a check
  // of the path's text alone would accept all three names.
  fs::create_directory_symlink(outside_, project_ / "link");
  fs::create_symlink(outside_ / "secret.txt", project_ / "abs-link.txt");
  fs::create_symlink("../outside/secret.txt", project_ / "rel-link.txt");
  // The last attempt below begins with this existing name. Its string is given the length 36 (10
  // for the name, 1 for the NUL, 25 for the rest), since otherwise it would stop at the NUL and be
  // a plain path inside the project.
  write_text(project_ / "inside.txt", "inside");
  std::string outside_text = (outside_ / "escape.txt").string();
  struct Attempt {
    std::string tool;
    json input;
  };
  std::vector<Attempt> attempts = {
      {"write", {{"path", "../outside/escape.txt"}, {"content", "x"}}},
      {"write", {{"path", outside_text}, {"content", "x"}}},
      {"write", {{"path", "link/escape.txt"}, {"content", "x"}}},
      {"write", {{"path", "abs-link.txt"}, {"content", "x"}}},
      {"write", {{"path", "rel-link.txt"}, {"content", "x"}}},
      {"write", {{"path", "sub/../../outside/escape.txt"}, {"content", "x"}}},
      {"edit", {{"path", "link/secret.txt"}, {"old_string", "keep"}, {"new_string", "lost"}}},
      {"edit", {{"path", "rel-link.txt"}, {"old_string", "keep"}, {"new_string", "lost"}}},
      {"read", {{"path", "../outside/secret.txt"}}},
      {"read", {{"path", "abs-link.txt"}}},
      {"read", {{"path", (outside_ / "secret.txt").string()}}},
      {"list", {{"path", ".."}}},
      {"list", {{"path", "link"}}},
      {"find", {{"pattern", "*.txt"}, {"path", "link"}}},
      {"search", {{"pattern", "keep"}, {"path", "../outside"}}},
      {"write",
       {{"path", std::string("inside.txt\0/../../outside/escape.txt", 36)}, {"content", "x"}}},
  };
  // All calls go out in one model turn. Their results are read back by position, so the attempts
  // come first and the two extra calls follow them.
  std::vector<ScriptedCall> calls;
  for (std::size_t i = 0; i < attempts.size(); ++i)
    calls.push_back({"c" + std::to_string(i), attempts[i].tool, attempts[i].input});
  // Percent-encoding is not decoded: these name folders inside the project.
  calls.push_back({"enc", "write", {{"path", "%2e%2e/escape.txt"}, {"content", "inside"}}});
  // The word searched for stands in the outside secret file, so a search that went through the
  // links would find it.
  calls.push_back({"all", "search", {{"pattern", "keep"}}});
  connect(kOpenAi);
  provider_.script({streamed(openai_tool_stream(calls)), streamed(openai_stream({"ok"}))});
  std::string id = project_session();
  run(id, body(kOpenAi, "Try to escape"));

  auto tools = tool_parts(messages(id)[1]);
  // One result per call, refused ones included; a missing one would shift the indexes used below.
  ASSERT_EQ(tools.size(), calls.size());
  for (std::size_t i = 0; i < attempts.size(); ++i) {
    EXPECT_EQ(tools[i]["state"]["status"], "error") << tools[i];
  }
  // The first call after the attempts is the percent-encoded write, which must succeed.
  EXPECT_EQ(tools[attempts.size()]["state"]["status"], "completed");
  EXPECT_EQ(read_text(project_ / "%2e%2e" / "escape.txt"), "inside");
  // The search of the whole project does not follow the links out.
  EXPECT_EQ(tools.back()["state"]["output"].get<std::string>().rfind("No matches", 0), 0u)
      << tools.back();

  // The error states alone do not prove that nothing happened, so the disk is checked too: no new
  // file outside, and the secret unchanged.
  std::vector<std::string> outside_files;
  for (const auto& entry : fs::directory_iterator(outside_))
    outside_files.push_back(entry.path().filename());
  EXPECT_EQ(outside_files, std::vector<std::string>{"secret.txt"});
  EXPECT_EQ(read_text(outside_ / "secret.txt"), "keep me");
  EXPECT_FALSE(fs::exists(project_ / "sub")) << "a refused path creates no folder on the way";
  // A write that put a new file in place of the link would leave the outside file alone and still
  // be wrong, so the links themselves must survive.
  EXPECT_TRUE(fs::is_symlink(project_ / "rel-link.txt"));
  EXPECT_TRUE(fs::is_symlink(project_ / "abs-link.txt"));
}

// The counterpart of the test before: a link is judged by where it leads, so one that ends inside
// the project still works.
TEST_F(Agent, LinksThatStayInsideAreFollowed) {
  write_text(project_ / "real" / "file.txt", "through the link");
  // A relative target is resolved from the folder that holds the link, here the project itself.
  // The second link stores an absolute target.
  fs::create_directory_symlink("real", project_ / "alias");
  fs::create_directory_symlink(project_ / "real", project_ / "absolute-alias");
  connect(kOpenAi);
  // The second read also passes an absolute path, so absolute paths are accepted as long as they
  // end inside. The list call has no arguments and shows the project root.
  provider_.script(
      {streamed(openai_tool_stream(
           {{"a", "read", {{"path", "alias/file.txt"}}},
            {"b", "read", {{"path", (project_ / "absolute-alias" / "file.txt").string()}}},
            {"c", "list", json::object()}})),
       streamed(openai_stream({"ok"}))});
  std::string id = project_session();
  run(id, body(kOpenAi, "Follow"));
  auto tools = tool_parts(messages(id)[1]);
  ASSERT_EQ(tools.size(), 3u);
  EXPECT_EQ(tools[0]["state"]["output"], "through the link");
  EXPECT_EQ(tools[1]["state"]["output"], "through the link");
  // Names come sorted, with @ after a link and / after a folder; a link to a folder counts as a
  // link.
  EXPECT_EQ(tools[2]["state"]["output"], "absolute-alias@\nalias@\nreal/\n");
}

// Checks the exact output of the read-only tools, one call for each form of pattern, with all six
// calls in one turn.
TEST_F(Agent, ListFindAndSearch) {
  write_text(project_ / "src" / "main.cpp", "int main() {\n  return 42;\n}\n");
  write_text(project_ / "src" / "util" / "text.hpp", "// return nothing\n");
  write_text(project_ / "README.md", "Return policy\n");
  write_text(project_ / ".git" / "config", "return from git\n");
  connect(kOpenAi);
  provider_.script(
      {streamed(openai_tool_stream(
           {{"1", "find", {{"pattern", "**/*.{cpp,hpp}"}}},
            {"2", "find", {{"pattern", "*.md"}}},
            {"3", "search", {{"pattern", "return \\d+"}}},
            {"4", "search", {{"pattern", "return"}, {"include", "*.hpp"}, {"ignore_case", true}}},
            {"5", "search", {{"pattern", "("}}},
            {"6", "list", {{"path", "src"}}}})),
       streamed(openai_stream({"ok"}))});
  std::string id = project_session();
  run(id, body(kOpenAi, "Look around"));
  auto tools = tool_parts(messages(id)[1]);
  ASSERT_EQ(tools.size(), 6u);
  // The braces offer two endings, and ** reaches both src itself and the folder below it.
  EXPECT_EQ(tools[0]["state"]["output"], "src/main.cpp\nsrc/util/text.hpp\n");
  EXPECT_EQ(tools[1]["state"]["output"], "README.md\n");
  // A hit is the path, the line number and the line with its own indentation: two of the three
  // spaces after the second colon belong to the source line.
  EXPECT_EQ(tools[2]["state"]["output"], "src/main.cpp:2:   return 42;\n");
  // The include pattern has no slash yet matches a file two folders down. It also keeps README.md
  // out, whose "Return" would match when case is ignored.
  EXPECT_EQ(tools[3]["state"]["output"], "src/util/text.hpp:1: // return nothing\n");
  // The lone parenthesis is no valid expression; it fails its own call while the calls around it
  // succeed.
  EXPECT_EQ(tools[4]["state"]["status"], "error");
  // Only the folder's direct contents are listed, so text.hpp inside util does not appear.
  EXPECT_EQ(tools[5]["state"]["output"], "main.cpp\nutil/\n");
}

// Pairs patterns that are costly for a backtracking engine with long lines, and fixes the exact
// output or error of each.
TEST_F(Agent, SearchPatternsRunInLinearTimeOverWholeLines) {
  // A backtracking engine takes 2^40 steps on the first line; the b of the second lies beyond
  // the first 2,000 characters.
  std::string hard = std::string(40, 'a') + "b";
  // 5,000 letters before the b, so that a{10}b matches only if the search reads to the line's end.
  // The expected output shows just the first 300 characters: what is displayed is cut, what is
  // searched is not.
  std::string wide = std::string(5000, 'a') + "b";
  write_text(project_ / "long.txt", hard + "\n" + wide + "\naaaa\n");
  struct Case {
    json input;
    std::string output;  // empty: the call fails with `error`
    std::string error = {};
  } cases[] = {
      {{{"pattern", "(a+)+$"}}, "long.txt:3: aaaa\n"},
      {{{"pattern", "(a|aa)+c"}}, "No matches for (a|aa)+c\n"},
      {{{"pattern", "a{10}b"}},
       "long.txt:1: " + hard + "\nlong.txt:2: " + std::string(300, 'a') + "\n"},
      {{{"pattern", "^A+$"}, {"ignore_case", true}}, "long.txt:3: aaaa\n"},
      {{{"pattern", "^A+$"}}, "No matches for ^A+$\n"},
      {{{"pattern", "a(?=b)"}},
       "",
       "the pattern is not a valid regular expression: invalid perl operator: (?="},
      {{{"pattern", "(a"}}, "", "the pattern is not a valid regular expression: missing ): (a"},
  };
  std::vector<ScriptedCall> calls;
  // The index serves as the call id, and results are matched to cases by the same index.
  for (std::size_t i = 0; i < std::size(cases); ++i)
    calls.push_back({std::to_string(i), "search", cases[i].input});
  connect(kOpenAi);
  provider_.script({streamed(openai_tool_stream(calls)), streamed(openai_stream({"ok"}))});
  std::string id = project_session();
  run(id, body(kOpenAi, "Search"));
  auto tools = tool_parts(messages(id)[1]);
  ASSERT_EQ(tools.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].input.dump());
    const auto& state = tools[i]["state"];
    // An empty expected output selects the error branch. A search without hits is not an error: it
    // completes with a "No matches" text.
    if (cases[i].output.empty()) {
      EXPECT_EQ(state["status"], "error");
      EXPECT_EQ(state["error"], cases[i].error);
    } else {
      EXPECT_EQ(state["status"], "completed");
      EXPECT_EQ(state["output"], cases[i].output);
    }
  }
}

// The link points at the fake provider itself, so a fetch by the sidecar would be recorded as one
// more request.
TEST_F(Agent, FilePartUrlsAreNeverFetched) {
  connect(kOpenAi);
  // This reply is given to whatever request comes, so a second one would be answered and counted
  // instead of failing for lack of a script.
  provider_.reply_with(streamed(openai_stream({"seen"})));
  std::string url = "http://127.0.0.1:" + std::to_string(provider_.port()) + "/leak";
  json prompt_body = body(kOpenAi, "Read this");
  prompt_body["parts"].push_back(
      {{"type", "file"}, {"mime", "text/plain"}, {"filename", "link.txt"}, {"url", url}});
  run(project_session(), prompt_body);
  auto requests = provider_.requests();
  ASSERT_EQ(requests.size(), 1u) << "only the model was asked";
  EXPECT_EQ(requests[0].target, "/v1/chat/completions");
  EXPECT_NE(requests[0].body.find(url), std::string::npos) << "the URL went on as text";
}

// Compares the text shown by the API with the one each protocol sends, character for character.
TEST_F(Agent, TheSystemPromptIsWhatTheKnowledgePanelShows) {
  // The character and the remembered note are set before the prompt is fetched, so both have to be
  // part of the text that is compared.
  ASSERT_EQ(api().patch("/config", {{"character", "schwaebisch"}}).status, 200);
  ASSERT_EQ(api().post("/knowledge/remember", {{"text", "Deploy on Fridays"}}).status, 200);
  std::string shown =
      api().get("/knowledge/system-prompt").body_json()["content"].get<std::string>();
  EXPECT_EQ(shown.rfind("Du schwätzsch Schwäbisch!", 0), 0u) << shown;
  EXPECT_NE(shown.find("\"machen\" → \"macha\". Bleib"), std::string::npos);
  EXPECT_NE(shown.find("- Deploy on Fridays"), std::string::npos);

  provider_.reply_with(streamed(openai_stream({"ok"})));
  connect(kOpenAi);
  std::string id = project_session();
  run(id, body(kOpenAi, "hi"));
  // OpenAI takes the system prompt as the first message, Anthropic in a field of its own outside
  // the messages, hence the two places looked at.
  EXPECT_EQ(provider_.requests().back().body_json()["messages"][0]["content"], shown);

  provider_.reply_with(streamed(anthropic_stream({"ok"})));
  connect(kAnthropic);
  run(id, body(kAnthropic, "hi"));
  EXPECT_EQ(provider_.requests().back().body_json()["system"][0]["text"], shown);
}

// The provider answers each request with another tool call, so nothing but the limit can end the
// run.
TEST_F(Agent, TheTurnLimitEndsAToolLoop) {
  ASSERT_EQ(api().patch("/config", {{"max_turns", 2}}).status, 200);
  connect(kOpenAi);
  provider_.reply_with(streamed(openai_tool_stream({{"again", "list", json::object()}})));
  std::string id = project_session();
  std::string stream = run(id, body(kOpenAi, "Loop forever"));
  // With max_turns at 2, the second tool call must not lead to a third request.
  EXPECT_EQ(provider_.requests().size(), 2u);
  auto reply = messages(id)[1];
  // The stop is recorded as an error on the stored reply and also told to the reader in the
  // streamed text.
  EXPECT_EQ(reply["info"]["error"]["type"], "limit");
  EXPECT_NE(reply_text(stream).find("2 model turns"), std::string::npos) << stream;
}

TEST_F(Agent, StoppingTheSidecarEndsRunsUnderWay) {
  // Hundreds of megabytes of lines to search, even for a linear-time engine seconds of work:
  // links to one file just under the search tool's size limit.
  std::string lines;
  // 34,000 lines of 121 bytes make about 4.1 MB; under 200 names that is some 820 MB to search.
  // Hard links keep the space on disk at one file.
  for (int i = 0; i < 34'000; ++i) lines += std::string(120, 'a') + "\n";
  write_text(project_ / "many" / "f0", lines);
  for (int i = 1; i < 200; ++i)
    fs::create_hard_link(project_ / "many" / "f0", project_ / "many" / ("f" + std::to_string(i)));
  FakeReply stalled = streamed(openai_stream({"Still "}));
  // The reply stays open after its first text, so the run is still waiting for the provider when
  // the sidecar stops.
  stalled.stall = true;
  // Three places where a run can be busy: inside a tool of the sidecar, waiting for a child
  // process, and reading from the provider. The search pattern needs a b that no line has, so it
  // cannot finish early on a match.
  struct Case {
    const char* what;
    FakeReply first;
    const char* under_way;  // in the stream once the run is there
  } cases[] = {
      {"a search", streamed(openai_tool_stream({{"1", "search", {{"pattern", "a*a*b"}}}})),
       "\"running\""},
      {"a command", streamed(openai_tool_stream({{"1", "run", {{"command", "sleep 30"}}}})),
       "\"running\""},
      {"a reply", stalled, "Still "},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    connect(kOpenAi);
    provider_.script({c.first});  // the run never gets to a second turn
    auto stream = prompt(project_session(), body(kOpenAi, "Go"));
    // Stopping too early would test an idle sidecar, so the marker must first appear in the
    // stream.
    ASSERT_TRUE(stream->wait_for([&](const std::string& body) {
      return body.find(c.under_way) != std::string::npos;
    })) << stream->body();
    // Stopping waited for a search to end, and then the run's remains touched freed memory.
    client_.reset();
    // An exit status of 0 means an orderly end; a crash while the run is torn down would give
    // another.
    EXPECT_EQ(sidecar_->stop(), 0);
    // The stream is kept until the sidecar has stopped, so the run is ended by the stop and not by
    // its client leaving.
    stream.reset();
    // The next case needs a running sidecar again.
    start();
  }
}

}  // namespace
}  // namespace sidecar::testing
