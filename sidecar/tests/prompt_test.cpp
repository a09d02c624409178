// The streamed prompt against fake providers on loopback: both protocols, what reaches the
// provider, errors, a stalled provider and aborts.
#include <dlfcn.h>
#include <sqlite3.h>

#include <filesystem>

#include "support/sidecar_test.hpp"

namespace sidecar::testing {
namespace {

using namespace std::chrono_literals;

class Prompt : public SidecarTest {
 protected:
  FakeProvider provider_;
};

bool has_delta(const std::string& body) {
  return body.find("\"delta\"") != std::string::npos;
}

TEST_F(Prompt, OpenAiCompatibleStreamArrivesAsDataLines) {
  provider_.reply_with(
      {200, "text/event-stream", openai_stream({"Hel", "lo ", "wörld"}, 21, 3), 30ms, false});
  connect_provider("openai", provider_.base_url(), "sk-test-key");
  std::string id = create_session()["id"];
  auto stream = prompt(id, text_prompt("Say hello", "openai", "openai/gpt-4o"));
  ASSERT_TRUE(stream->wait_end());
  EXPECT_EQ(stream->status(), 200);
  EXPECT_EQ(stream->content_type(), "text/event-stream; charset=utf-8");

  // Every line is "data: {json}" followed by a blank line (or a comment line).
  std::string body = stream->body();
  std::size_t start = 0;
  while (start < body.size()) {
    auto end = body.find("\n\n", start);
    ASSERT_NE(end, std::string::npos) << "unterminated event at " << start;
    std::string line = body.substr(start, end - start);
    EXPECT_TRUE(line.rfind("data: {", 0) == 0 || line.rfind(':', 0) == 0) << line;
    start = end + 2;
  }
  EXPECT_EQ(reply_text(body), "Hello wörld");
  auto lines = data_lines(body);
  EXPECT_EQ(lines.front()["type"], "start");
  EXPECT_EQ(lines.back()["type"], "done");
  EXPECT_EQ(lines.back()["tokens"]["input"], 21);

  ASSERT_TRUE(provider_.wait_requests(1));
  auto sent = provider_.requests().front();
  EXPECT_EQ(sent.target, "/v1/chat/completions");
  EXPECT_EQ(sent.headers["authorization"], "Bearer sk-test-key");
  auto request = sent.body_json();
  EXPECT_EQ(request["model"], "openai/gpt-4o") << "the model id goes on as the page sent it";
  EXPECT_EQ(request["stream"], true);
  // The system prompt (character and memory), then the mode and the session's directory.
  ASSERT_EQ(request["messages"].size(), 3u);
  EXPECT_EQ(request["messages"][0]["role"], "system");
  EXPECT_EQ(request["messages"][1]["role"], "system");
  EXPECT_NE(request["messages"][1]["content"].get<std::string>().find(folder()), std::string::npos);
  EXPECT_EQ(request["messages"][2], json({{"role", "user"}, {"content", "Say hello"}}));

  auto stored = messages(id);
  ASSERT_EQ(stored.size(), 2u);
  auto info = stored[1]["info"];
  EXPECT_EQ(info["role"], "assistant");
  EXPECT_EQ(info["providerID"], "openai");
  EXPECT_EQ(info["modelID"], "openai/gpt-4o");
  EXPECT_EQ(info["agent"], "build");
  EXPECT_EQ(info["tokens"]["input"], 21);
  EXPECT_EQ(info["tokens"]["output"], 3);
  EXPECT_FALSE(info.contains("cost")) << "the provider reported none";
  EXPECT_FALSE(info.contains("error"));
  EXPECT_EQ(stored[1]["parts"][0]["text"], "Hello wörld");
}

TEST_F(Prompt, EventsSplitAcrossChunksAreJoined) {
  std::string whole;
  for (const auto& chunk : anthropic_stream({"Zer", "legt ", "€ ok"})) whole += chunk;
  std::vector<std::string> pieces;
  for (std::size_t i = 0; i < whole.size(); i += 7) pieces.push_back(whole.substr(i, 7));
  provider_.reply_with({200, "text/event-stream", pieces, 1ms, false});
  connect_provider("anthropic", provider_.base_url(), "sk-ant-test");
  std::string id = create_session()["id"];
  auto stream = prompt(id, text_prompt("split", "anthropic", "claude-haiku-4-5"));
  ASSERT_TRUE(stream->wait_end());
  EXPECT_EQ(reply_text(stream->body()), "Zerlegt € ok");
  EXPECT_EQ(messages(id)[1]["parts"][0]["text"], "Zerlegt € ok");
}

TEST_F(Prompt, AnthropicMessagesStream) {
  provider_.reply_with(
      {200, "text/event-stream", anthropic_stream({"Guten ", "Tag"}, 40, 9), 10ms, false});
  connect_provider("anthropic", provider_.base_url(), "sk-ant-test");
  std::string id = create_session()["id"];
  json body = text_prompt("Grüß mich", "anthropic", "claude-sonnet-4-5");
  body["agent"] = "plan";
  auto stream = prompt(id, body);
  ASSERT_TRUE(stream->wait_end());
  EXPECT_EQ(reply_text(stream->body()), "Guten Tag");

  auto sent = provider_.requests().at(0);
  EXPECT_EQ(sent.target, "/v1/messages");
  EXPECT_EQ(sent.headers["x-api-key"], "sk-ant-test");
  EXPECT_EQ(sent.headers["anthropic-version"], "2023-06-01");
  EXPECT_EQ(sent.headers.count("authorization"), 0u);
  auto request = sent.body_json();
  EXPECT_EQ(request["model"], "claude-sonnet-4-5");
  ASSERT_EQ(request["system"].size(), 2u);
  EXPECT_NE(request["system"][1]["text"].get<std::string>().find("plan mode"), std::string::npos);
  std::vector<std::string> offered;
  for (const auto& tool : request["tools"]) offered.push_back(tool["name"]);
  EXPECT_EQ(offered, (std::vector<std::string>{"read", "list", "find", "search"}))
      << "plan offers the reading tools only";
  EXPECT_EQ(request["messages"][0]["content"][0]["text"], "Grüß mich");
  EXPECT_TRUE(request["max_tokens"].is_number());

  auto info = messages(id)[1]["info"];
  EXPECT_EQ(info["tokens"]["input"], 40);
  EXPECT_EQ(info["tokens"]["output"], 9);
  EXPECT_EQ(info["agent"], "plan");
}

TEST_F(Prompt, HistoryKnowledgeAndAttachmentsReachTheProvider) {
  provider_.reply_with({200, "text/event-stream", openai_stream({"ok"}), {}, false});
  connect_provider("openai", provider_.base_url(), "sk-test");
  ASSERT_EQ(
      api().post("/knowledge/remember", {{"text", "Use tabs"}, {"type", "preference"}}).status,
      200);
  std::string id = create_session()["id"];
  ASSERT_TRUE(prompt(id, text_prompt("earlier question", "openai", "gpt-4o"))->wait_end());
  json body = {{"agent", "build"},
               {"model", {{"providerID", "openai"}, {"modelID", "gpt-4o"}}},
               {"parts",
                {{{"type", "text"}, {"text", "Look at these"}},
                 {{"type", "file"},
                  {"mime", "image/png"},
                  {"filename", "shot.png"},
                  {"url", "data:image/png;base64,iVBORw0KGgo="}},
                 {{"type", "file"},
                  {"mime", "text/plain"},
                  {"filename", "notes.txt"},
                  {"url", "plain file text"}}}}};
  ASSERT_TRUE(prompt(id, body)->wait_end());
  ASSERT_TRUE(provider_.wait_requests(2));
  auto request = provider_.requests().at(1).body_json();
  auto sent = request["messages"];
  ASSERT_EQ(sent.size(), 5u) << sent;
  EXPECT_NE(sent[0]["content"].get<std::string>().find("- Use tabs"), std::string::npos);
  EXPECT_EQ(sent[2]["content"], "earlier question");
  EXPECT_EQ(sent[3], json({{"role", "assistant"}, {"content", "ok"}}));
  auto content = sent[4]["content"];
  ASSERT_EQ(content.size(), 3u);
  EXPECT_EQ(content[0]["text"], "Look at these");
  EXPECT_EQ(content[1]["image_url"]["url"], "data:image/png;base64,iVBORw0KGgo=");
  EXPECT_NE(content[2]["text"].get<std::string>().find("plain file text"), std::string::npos);
  EXPECT_NE(content[2]["text"].get<std::string>().find("notes.txt"), std::string::npos);
  EXPECT_EQ(messages(id)[2]["parts"][1]["filename"], "shot.png");
}

TEST_F(Prompt, AttachedTextThatBeginsLikeADataUrlReachesTheModelAsText) {
  provider_.reply_with({200, "text/event-stream", openai_stream({"ok"}), {}, false});
  connect_provider("openai", provider_.base_url(), "sk-test");
  std::string id = create_session()["id"];
  struct Case {
    const char* mime;
    const char* url;
    const char* sent;  // what the model reads of it
  };
  const Case cases[] = {
      {"text/plain", "data: event stream\nline two", "data: event stream\nline two"},
      {"text/plain", "data:image/png;base64,iVBORw0KGgo=", "data:image/png;base64,iVBORw0KGgo="},
      {"text/markdown", "data:text/markdown;base64,not base64!",
       "data:text/markdown;base64,not base64!"},
      {"text/plain", "data:text/plain;base64,aGVsbG8=", "hello"},
  };
  json parts = json::array({{{"type", "text"}, {"text", "Read these"}}});
  for (const auto& item : cases) {
    parts.push_back(
        {{"type", "file"}, {"mime", item.mime}, {"filename", "a.txt"}, {"url", item.url}});
  }
  json body = {{"agent", "build"},
               {"model", {{"providerID", "openai"}, {"modelID", "gpt-4o"}}},
               {"parts", parts}};
  ASSERT_TRUE(prompt(id, body)->wait_end());
  ASSERT_TRUE(provider_.wait_requests(1));
  auto content = provider_.requests().at(0).body_json()["messages"].back()["content"];
  ASSERT_EQ(content.size(), std::size(cases) + 1) << content;
  for (std::size_t index = 0; index < std::size(cases); ++index) {
    EXPECT_EQ(content[index + 1]["text"],
              std::string("Attached file a.txt:\n```\n") + cases[index].sent + "\n```")
        << cases[index].url;
  }
}

TEST_F(Prompt, ASessionMadeWithoutATitleIsNamedAfterItsFirstPrompt) {
  provider_.reply_with({200, "text/event-stream", openai_stream({"ok"}), {}, false});
  connect_provider("openai", provider_.base_url(), "sk-test");
  struct Case {
    const char* given;  // the title the session was made with
    const char* prompt;
    const char* title;
  };
  const Case cases[] = {
      {"", "  Fix the login\nwith details below", "Fix the login"},
      {"",
       "Why does the nightly build fail on the arm runners since the last upgrade of the compiler?",
       "Why does the nightly build fail on the arm runners since…"},
      {"", "Größenänderung der Fenster überprüfen und für alle Bildschirme anpassen, bitte schnell",
       "Größenänderung der Fenster überprüfen und für alle…"},
      {"My own", "Replace me", "My own"},
  };
  for (const auto& item : cases) {
    std::string id = create_session(item.given)["id"];
    ASSERT_TRUE(prompt(id, text_prompt(item.prompt, "openai", "gpt-4o"))->wait_end());
    EXPECT_EQ(api().get("/session/" + id).body_json()["title"], item.title) << item.prompt;
    // The second prompt leaves the title as the first one made it.
    ASSERT_TRUE(prompt(id, text_prompt("Something else", "openai", "gpt-4o"))->wait_end());
    EXPECT_EQ(api().get("/session/" + id).body_json()["title"], item.title) << item.prompt;
  }
}

TEST_F(Prompt, WithoutAProviderTheReplyIsAnActionableError) {
  std::string id = create_session()["id"];
  auto stream = prompt(id, text_prompt("hello?"));
  ASSERT_TRUE(stream->wait_end());
  EXPECT_EQ(stream->status(), 200);
  std::string shown = reply_text(stream->body());
  EXPECT_NE(shown.find("no provider connected"), std::string::npos) << shown;
  auto stored = messages(id);
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[1]["info"]["error"]["type"], "provider");
  EXPECT_NE(stored[1]["parts"][0]["text"].get<std::string>().find("no provider connected"),
            std::string::npos);

  // A provider named in the prompt but not set up says which one.
  auto named = prompt(id, text_prompt("hello?", "mistral", "mistral-large-latest"));
  ASSERT_TRUE(named->wait_end());
  EXPECT_NE(reply_text(named->body()).find("Mistral has no API key"), std::string::npos);
  EXPECT_TRUE(provider_.requests().empty());
}

TEST_F(Prompt, ProviderErrorIsShownAndStored) {
  provider_.reply_with({401,
                        "application/json",
                        {R"({"error":{"message":"Incorrect API key provided"}})"},
                        {},
                        false});
  connect_provider("openai", provider_.base_url(), "sk-wrong");
  std::string id = create_session()["id"];
  auto stream = prompt(id, text_prompt("hi", "openai", "gpt-4o"));
  ASSERT_TRUE(stream->wait_end());
  auto lines = data_lines(stream->body());
  bool saw_error = false;
  for (const auto& line : lines) {
    if (line.value("type", "") == "error") {
      saw_error = true;
      EXPECT_EQ(line["error"], "the provider answered HTTP 401: Incorrect API key provided");
    }
  }
  EXPECT_TRUE(saw_error) << stream->body();
  auto info = messages(id)[1]["info"];
  EXPECT_EQ(info["error"]["message"], "the provider answered HTTP 401: Incorrect API key provided");

  // The error text is not fed back to the model as its own words.
  provider_.reply_with({200, "text/event-stream", openai_stream({"fine"}), {}, false});
  ASSERT_TRUE(prompt(id, text_prompt("again", "openai", "gpt-4o"))->wait_end());
  auto sent = provider_.requests().back().body_json()["messages"];
  for (const auto& message : sent) EXPECT_NE(message["role"], "assistant") << message;
}

TEST_F(Prompt, ProviderErrorTextIsStoredWithoutTheKey) {
  // A key of no known shape: only the configuration says it is one.
  std::string key = "my-own-server-key-42";
  provider_.reply_with(
      {400,
       "application/json",
       {R"({"error":{"message":"key )" + key + R"( is not valid for this model"}})"},
       {},
       false});
  connect_provider("openai", provider_.base_url(), key);
  std::string id = create_session()["id"];
  auto stream = prompt(id, text_prompt("hi", "openai", "gpt-4o"));
  ASSERT_TRUE(stream->wait_end());
  EXPECT_EQ(stream->body().find(key), std::string::npos) << stream->body();
  auto stored = messages(id).dump();
  EXPECT_EQ(stored.find(key), std::string::npos) << stored;
  EXPECT_NE(stored.find("key [REDACTED] is not valid"), std::string::npos) << stored;
}

TEST_F(Prompt, ProviderKeysOfTheEnvironmentAreKeptOutOfErrorsAndTheLog) {
  // Keys of no known shape that only the environment holds.
  const std::map<std::string, std::string> keys = {{"OPENAI_API_KEY", "env-openai-42-plain"},
                                                   {"MISTRAL_API_KEY", "env-mistral-17-plain"}};
  client_.reset();
  ASSERT_EQ(sidecar_->stop(), 0);
  SidecarProcess::Options options;
  for (const auto& [name, key] : keys) options.env[name] = key;
  start(std::move(options));
  std::string quoted;
  for (const auto& [name, key] : keys) quoted += " " + key;
  provider_.reply_with({400,
                        "application/json",
                        {R"({"error":{"message":"keys)" + quoted + R"( refused"}})"},
                        {},
                        false});
  connect_provider("openai", provider_.base_url(), "stored-key-0000");
  std::string id = create_session()["id"];
  auto stream = prompt(id, text_prompt("hi", "openai", "gpt-4o"));
  ASSERT_TRUE(stream->wait_end());
  std::string stored = messages(id).dump();
  EXPECT_NE(stored.find("keys [REDACTED] [REDACTED] refused"), std::string::npos) << stored;
  EXPECT_EQ(sidecar_->stop(), 0);
  std::string log = sidecar_->all_stderr();
  EXPECT_NE(log.find("reply failed"), std::string::npos) << log;
  for (const auto& [name, key] : keys) {
    SCOPED_TRACE(name);
    EXPECT_EQ(stream->body().find(key), std::string::npos) << stream->body();
    EXPECT_EQ(stored.find(key), std::string::npos);
    EXPECT_EQ(log.find(key), std::string::npos) << log;
  }
}

TEST_F(Prompt, UnreachableProviderIsAnError) {
  RefusingPort closed;
  connect_provider("openai", "http://127.0.0.1:" + std::to_string(closed.port()) + "/v1",
                   "sk-test");
  std::string id = create_session()["id"];
  auto stream = prompt(id, text_prompt("hi", "openai", "gpt-4o"));
  ASSERT_TRUE(stream->wait_end());
  EXPECT_NE(reply_text(stream->body()).find("cannot reach the provider"), std::string::npos)
      << stream->body();
}

// libcurl loads once the sidecar runs; one that cannot load it still answers, and a prompt
// ends with the reason instead of waiting for it.
TEST_F(Prompt, WithoutLibcurlAPromptEndsWithTheReason) {
  TempFolder libraries;
  Dl_info sqlite{};
  ASSERT_NE(::dladdr(reinterpret_cast<void*>(&sqlite3_open), &sqlite), 0);
  // A real library, but not libcurl, found first under libcurl's name.
  std::filesystem::copy_file(sqlite.dli_fname, libraries.path() / "libcurl.so.4");
  client_.reset();
  ASSERT_EQ(sidecar_->stop(), 0);
  SidecarProcess::Options options;
  options.env["LD_LIBRARY_PATH"] = libraries.path().string();
  start(options);

  connect_provider("openai", provider_.base_url(), "sk-test");
  std::string id = create_session()["id"];
  auto stream = prompt(id, text_prompt("hi", "openai", "gpt-4o"));
  ASSERT_TRUE(stream->wait_end());
  EXPECT_NE(reply_text(stream->body()).find("libcurl.so.4 has no curl_global_init"),
            std::string::npos)
      << stream->body();
  EXPECT_TRUE(provider_.requests().empty());
}

TEST_F(Prompt, AbortInTheMiddleEndsStreamAndProviderRequest) {
  provider_.reply_with(
      {200, "text/event-stream", {openai_stream({"partial answer"})[0]}, {}, true});
  connect_provider("openai", provider_.base_url(), "sk-test");
  std::string id = create_session()["id"];
  auto stream = prompt(id, text_prompt("think long", "openai", "gpt-4o"));
  ASSERT_TRUE(stream->wait_for(has_delta));

  // A second prompt while one streams is refused.
  EXPECT_EQ(
      api().post("/session/" + id + "/message", text_prompt("again", "openai", "gpt-4o")).status,
      409);

  auto aborted = api().post("/session/" + id + "/abort", json::object());
  EXPECT_EQ(aborted.body_json(), json({{"aborted", true}}));
  ASSERT_TRUE(stream->wait_end());
  EXPECT_TRUE(provider_.wait_stalled_client_gone());
  auto lines = data_lines(stream->body());
  EXPECT_EQ(lines.back()["type"], "done");
  EXPECT_EQ(lines.back()["error"]["type"], "aborted");

  auto stored = messages(id);
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[1]["parts"][0]["text"], "partial answer");
  EXPECT_EQ(stored[1]["info"]["error"]["type"], "aborted");
  EXPECT_TRUE(stored[1]["info"]["time"]["completed"].is_number());
  EXPECT_EQ(api().post("/session/" + id + "/abort", json::object()).body_json(),
            json({{"aborted", false}}));
}

// The thread fetches the messages as soon as it reads the end event, and may send at once.
TEST_F(Prompt, TheReplyIsStoredWhenTheEndEventArrives) {
  provider_.reply_with({200, "text/event-stream", openai_stream({"One ", "two"}), 10ms, false});
  connect_provider("openai", provider_.base_url(), "sk-test");
  std::string id = create_session()["id"];
  auto stream = prompt(id, text_prompt("count", "openai", "gpt-4o"));
  ASSERT_TRUE(stream->wait_for(
      [](const std::string& body) { return body.find(R"("type":"done")") != std::string::npos; }));

  auto stored = messages(id);
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0]["parts"][0]["text"], "count");
  EXPECT_EQ(stored[1]["parts"][0]["text"], "One two");
  EXPECT_TRUE(stored[1]["info"]["time"]["completed"].is_number_integer());
  auto next = prompt(id, text_prompt("again", "openai", "gpt-4o"));
  ASSERT_TRUE(next->wait_end());
  EXPECT_EQ(next->status(), 200) << next->body();
  EXPECT_EQ(reply_text(next->body()), "One two");
  EXPECT_TRUE(stream->wait_end());
}

TEST_F(Prompt, ClientLeavingEndsTheProviderRequest) {
  provider_.reply_with({200, "text/event-stream", {openai_stream({"so far"})[0]}, {}, true});
  connect_provider("openai", provider_.base_url(), "sk-test");
  std::string id = create_session()["id"];
  {
    auto stream = prompt(id, text_prompt("hi", "openai", "gpt-4o"));
    ASSERT_TRUE(stream->wait_for(has_delta));
    stream->close();
  }
  EXPECT_TRUE(provider_.wait_stalled_client_gone());
  for (int i = 0; i < 400; ++i) {
    auto stored = messages(id);
    if (stored.size() == 2 && stored[1]["info"].contains("error")) {
      EXPECT_EQ(stored[1]["info"]["error"]["type"], "aborted");
      EXPECT_EQ(stored[1]["parts"][0]["text"], "so far");
      return;
    }
    std::this_thread::sleep_for(50ms);
  }
  FAIL() << "the reply was never closed";
}

TEST_F(Prompt, InterruptedReplyIsClosedOnTheNextStart) {
  provider_.reply_with({200, "text/event-stream", {openai_stream({"half"})[0]}, {}, true});
  connect_provider("openai", provider_.base_url(), "sk-test");
  std::string id = create_session()["id"];
  auto stream = prompt(id, text_prompt("hi", "openai", "gpt-4o"));
  ASSERT_TRUE(stream->wait_for(has_delta));
  sidecar_->kill_hard();
  stream->wait_end();
  start();
  auto stored = messages(id);
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[1]["info"]["error"]["type"], "interrupted");
  EXPECT_TRUE(stored[1]["info"]["time"]["completed"].is_number());
}

TEST_F(Prompt, BadPromptsAreRefused) {
  std::string id = create_session()["id"];
  for (const json& body :
       {json{{"parts", json::array()}}, json{{"parts", "text"}},
        json{{"parts", {{{"type", "video"}}}}}, json{{"parts", {{{"type", "text"}}}}},
        json{{"agent", "chaos"}, {"parts", {{{"type", "text"}, {"text", "x"}}}}},
        json{{"model", "gpt"}, {"parts", {{{"type", "text"}, {"text", "x"}}}}}}) {
    EXPECT_EQ(api().post("/session/" + id + "/message", body).status, 400) << body;
  }
  EXPECT_TRUE(messages(id).empty());
}

}  // namespace
}  // namespace sidecar::testing
