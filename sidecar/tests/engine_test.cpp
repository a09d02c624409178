// The engine as other families call it: one entry, a sink of the caller's own, no HTTP.
#include "agent/engine.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "store/db.hpp"
#include "support/fake_provider.hpp"
#include "support/sidecar_process.hpp"

namespace sidecar::testing {
namespace {

namespace asio = boost::asio;
using json = nlohmann::json;

class EngineEntry : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = store::Database::open(data_.path() / "velmora.db", {});
    repository_ = std::make_unique<store::Repository>(*db_);
    engine_ = std::make_unique<agent::Engine>(*repository_, streamer_);
    repository_->update_config([&](const json&) {
      return json{
          {"provider",
           {{"openai", {{"options", {{"baseURL", provider_.base_url()}, {"apiKey", "sk-x"}}}}}}}};
    });
  }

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
  std::unique_ptr<agent::Engine> engine_;
};

TEST_F(EngineEntry, ATextOnlyRunGivesTheReplyToItsCaller) {
  provider_.reply_with(streamed(openai_stream({"Hallo ", "Telegram"}, 4, 2)));
  auto session = repository_->create_session("Bridge", "");
  json model = {{"providerID", "openai"}, {"modelID", "gpt-4o"}};
  auto result = run({session.id, "build", model, text("hi"), false});
  ASSERT_FALSE(result.refused) << result.refused->message;
  EXPECT_EQ(result.text, "Hallo Telegram");
  EXPECT_EQ(result.tokens["input"], 4);
  EXPECT_TRUE(result.error.is_null()) << result.error;
  auto sent = provider_.requests().at(0).body_json();
  EXPECT_FALSE(sent.contains("tools")) << "a text-only run offers no tools";
  EXPECT_NE(sent["messages"][1]["content"].get<std::string>().find("no tools"), std::string::npos);
  auto stored = repository_->messages(session.id);
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[1].id, result.message_id);
}

TEST_F(EngineEntry, RefusalsComeBackBeforeAnythingIsStored) {
  auto session = repository_->create_session("Task", "");
  struct Case {
    agent::RunRequest request;
    agent::Refusal::Reason reason;
  };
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

}  // namespace
}  // namespace sidecar::testing
