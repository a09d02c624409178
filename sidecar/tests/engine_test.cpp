// The engine as other families call it: one entry, a sink of the caller's own, no HTTP.
#include "agent/engine.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <map>

#include "store/db.hpp"
#include "support/fake_provider.hpp"
#include "support/sidecar_process.hpp"

namespace sidecar::testing {
namespace {

namespace asio = boost::asio;
using json = nlohmann::json;

// Builds a real engine over a database in a temporary folder, with a fake provider configured as
// openai. Members are declared so that whatever holds a reference comes after its target: the
// engine is destroyed first and the data folder last. SetUp() follows the same chain from database
// to repository to engine.
class EngineEntry : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = store::Database::open(data_.path() / "velmora.db", {});
    repository_ = std::make_unique<store::Repository>(*db_);
    engine_ = std::make_unique<agent::Engine>(*repository_, streamer_, discovery_);
    // The callback ignores the old configuration and returns a complete new one. It captures the
    // fixture because the fake server's URL is known only at run time.
    repository_->update_config([&](const json&) {
      return json{
          {"provider",
           {{"openai", {{"options", {{"baseURL", provider_.base_url()}, {"apiKey", "sk-x"}}}}}}}};
    });
  }

  // Lets a plain test call the engine's coroutine. io.run() blocks until the coroutine is done, so
  // the sink, the request and the result can stay on this stack frame and be captured by
  // reference.
  agent::RunResult run(agent::RunRequest request) {
    asio::io_context io;
    agent::QuietSink sink;
    agent::RunResult result;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          result = co_await engine_->run(std::move(request), sink);
        },
        asio::detached);
    io.run();
    return result;
  }

  static json text(const std::string& prompt) {
    return json::array({{{"type", "text"}, {"text", prompt}}});
  }

  TempFolder data_;
  FakeProvider provider_;
  std::unique_ptr<store::Database> db_;
  std::unique_ptr<store::Repository> repository_;
  providers::HttpStreamer streamer_;
  providers::ModelDiscovery discovery_{streamer_};
  std::unique_ptr<agent::Engine> engine_;
};

TEST_F(EngineEntry, ATextOnlyRunGivesTheReplyToItsCaller) {
  // The reply is streamed in two pieces with token counts 4 and 2. The caller must get the pieces
  // joined and the 4 as input tokens.
  provider_.reply_with(streamed(openai_stream({"Hallo ", "Telegram"}, 4, 2)));
  auto session = repository_->create_session("Bridge", "");
  json model = {{"providerID", "openai"}, {"modelID", "gpt-4o"}};
  // The final false makes this a text-only run; the tests that involve tools pass true.
  auto result = run({session.id, "build", model, text("hi"), false});
  // The message is read only when the assertion fails, which is when refused holds a value.
  ASSERT_FALSE(result.refused) << result.refused->message;
  EXPECT_EQ(result.text, "Hallo Telegram");
  EXPECT_EQ(result.tokens["input"], 4);
  EXPECT_TRUE(result.error.is_null()) << result.error;
  auto sent = provider_.requests().at(0).body_json();
  EXPECT_FALSE(sent.contains("tools")) << "a text-only run offers no tools";
  // The prompt was just "hi", so the words "no tools" in this message must have been added by the
  // engine to tell the model.
  EXPECT_NE(sent["messages"][1]["content"].get<std::string>().find("no tools"), std::string::npos);
  auto stored = repository_->messages(session.id);
  // One message for the prompt and one for the reply; the result carries the id of the second.
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[1].id, result.message_id);
}

TEST_F(EngineEntry, RefusalsComeBackBeforeAnythingIsStored) {
  auto session = repository_->create_session("Task", "");
  struct Case {
    agent::RunRequest request;
    agent::Refusal::Reason reason;
  };
  // One row per ground for refusal: an unknown session, an unknown agent and a message without
  // parts. The other values in a row are kept plausible so that the reason can be traced to that
  // one.
  for (auto& [request, reason] : std::vector<Case>{
           {{"ses_missing", "build", json(), text("x"), true}, agent::Refusal::Reason::NoSession},
           {{session.id, "chaos", json(), text("x"), true}, agent::Refusal::Reason::BadRequest},
           {{session.id, "build", json(), json::array(), true}, agent::Refusal::Reason::BadRequest},
       }) {
    auto result = run(request);
    ASSERT_TRUE(result.refused);
    EXPECT_EQ(result.refused->reason, reason) << result.refused->message;
  }
  EXPECT_TRUE(repository_->messages(session.id).empty());
  EXPECT_TRUE(provider_.requests().empty());
}

// A tool of another family, as a connected MCP server's would be.
class LookupTool : public agent::Tool {
 public:
  // The name is a parameter so that one class can provide both a new tool and one whose name is
  // already taken.
  explicit LookupTool(std::string name) : name_(std::move(name)) {}
  std::string name() const override { return name_; }
  std::string description() const override { return "Looks a key up"; }
  json parameters() const override {
    return {{"type", "object"}, {"properties", {{"key", {{"type", "string"}}}}}};
  }
  // Answering false is what keeps the tool out of a "plan" run.
  bool read_only() const override { return false; }
  asio::awaitable<agent::ToolResult> run(const json& input,
                                         const agent::ToolContext&) const override {
    co_return agent::ToolResult{true, "value of " + input.value("key", ""), json::object()};
  }

 private:
  std::string name_;
};

class LookupSource : public agent::ToolSource {
 public:
  std::vector<agent::ToolPtr> tools() override {
    return {std::make_shared<LookupTool>("lookup"), std::make_shared<LookupTool>("read")};
  }
};

TEST_F(EngineEntry, ARegisteredToolSourceJoinsTheToolSet) {
  engine_->add_tools(std::make_shared<LookupSource>());
  // Two scripted replies for one run: the first asks for the tool, the second comes after the
  // engine has sent the tool's result back. Hence exactly two requests.
  provider_.script({streamed(openai_tool_stream({{"c1", "lookup", {{"key", "port"}}}})),
                    streamed(openai_stream({"It is 8080."}))});
  auto session = repository_->create_session("Tools", "");
  json model = {{"providerID", "openai"}, {"modelID", "gpt-4o"}};
  auto result = run({session.id, "build", model, text("Which port?"), true});
  EXPECT_EQ(result.text, "It is 8080.");

  // Collects name and description of the offered tools. The count is checked before the insert
  // because a map would silently absorb a duplicate. A request without "tools" gives an empty map.
  auto offered = [](const json& request) {
    std::map<std::string, std::string> tools;
    for (const auto& tool : request.value("tools", json::array())) {
      EXPECT_EQ(tools.count(tool["function"]["name"]), 0u) << "offered twice";
      tools[tool["function"]["name"]] = tool["function"]["description"];
    }
    return tools;
  };
  auto requests = provider_.requests();
  ASSERT_EQ(requests.size(), 2u);
  auto tools = offered(requests[0].body_json());
  EXPECT_EQ(tools["lookup"], "Looks a key up");
  EXPECT_NE(tools["read"], "Looks a key up") << "a taken name keeps the built-in tool";
  // The last message of the second request is the tool's output on its way to the model: the key
  // "port" gives "value of port".
  auto answer = requests[1].body_json()["messages"].back();
  EXPECT_EQ(answer["role"], "tool");
  EXPECT_EQ(answer["content"], "value of port");

  // It changes things, so "plan" does not offer it.
  provider_.reply_with(streamed(openai_stream({"A plan."})));
  run({session.id, "plan", model, text("Plan it"), true});
  EXPECT_EQ(offered(provider_.requests().back().body_json()).count("lookup"), 0u);
}

}  // namespace
}  // namespace sidecar::testing
