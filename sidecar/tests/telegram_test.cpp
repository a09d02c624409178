// The Telegram bridge against a fake Bot API: the forms checked before anything is sent, the
// token checked with Telegram, the backlog dropped, only the configured chat's people answered
// through the model, disturbances reported, and the token in no answer and no log line.
#include "support/fake_telegram.hpp"
#include "support/sidecar_test.hpp"
#include "telegram/bot_api.hpp"
#include "telegram/bridge.hpp"

namespace sidecar::testing {
namespace {

constexpr std::int64_t kChat = 99887766;

class Telegram : public SidecarTest {
 protected:
  void SetUp() override {
    SidecarProcess::Options options;
    options.log_level = "DEBUG";
    start(std::move(options));
    model_.reply_with({200, "text/event-stream", openai_stream({"Servus ", "aus dem Modell."})});
    connect_provider("openai", model_.base_url(), "sk-telegram-0123456789");
    auto answer = api().patch("/config", {{"telegram", {{"baseURL", bot_.base_url()}}}});
    ASSERT_EQ(answer.status, 200) << answer.body;
  }

  void TearDown() override {
    api().post("/telegram/stop", json::object());
    // Whatever happened, the token never reached a log line.
    EXPECT_EQ(sidecar_->all_stderr().find(kFakeBotToken), std::string::npos)
        << sidecar_->all_stderr();
  }

  Response start_bridge(const json& body) { return api().post("/telegram/start", body); }
  json credentials() const { return {{"token", kFakeBotToken}, {"chatId", std::to_string(kChat)}}; }
  json status() { return api().get("/telegram/status").body_json(); }

  // Waits until the status meets `holds`; the last status read.
  json wait_status(const std::function<bool(const json&)>& holds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    json seen = status();
    while (!holds(seen) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      seen = status();
    }
    return seen;
  }

  FakeTelegram bot_;
  FakeProvider model_;
};

TEST(TelegramForms, TokensAndChatIdsAreCheckedAndTokensRedacted) {
  EXPECT_TRUE(telegram::token_form_ok(kFakeBotToken));
  for (const char* token : {"", "424242", "abc:AAHfake-token_0123456789abcdef", "1:short",
                            "424242:AAHfake token_0123456789abcdef"}) {
    EXPECT_FALSE(telegram::token_form_ok(token)) << token;
  }
  EXPECT_TRUE(telegram::chat_id_form_ok("-1001234567"));
  EXPECT_FALSE(telegram::chat_id_form_ok("@channel"));
  std::string text = std::string("GET /bot") + kFakeBotToken + "/getMe failed";
  EXPECT_EQ(telegram::redact(text, kFakeBotToken), "GET /bot[redacted]/getMe failed");
  EXPECT_EQ(telegram::redact("secret AAHfake-token_0123456789abcdefXYZ leaked", kFakeBotToken),
            "secret [redacted] leaked");
}

TEST(TelegramForms, LongRepliesAreSplitAtLineEndsAndNeverInsideACharacter) {
  std::string line(3000, 'a');
  auto parts = telegram::split_message(line + "\n" + line);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0], line + "\n");
  std::string umlauts;
  for (int i = 0; i < 3000; ++i) umlauts += "ü";
  for (const auto& part : telegram::split_message(umlauts)) {
    EXPECT_LE(part.size(), 4096u);
    EXPECT_NE(static_cast<unsigned char>(part.front()) & 0xC0, 0x80) << "starts mid-character";
  }
}

TEST_F(Telegram, StartIsRefusedForBadFormsAndTokensTelegramRefuses) {
  struct Case {
    json body;
    long status;
  };
  const std::vector<Case> cases = {
      {{{"token", "  "}, {"chatId", "1"}}, 400},
      {{{"token", kFakeBotToken}}, 400},
      {{{"token", "not-a-token"}, {"chatId", "1"}}, 400},
      {{{"token", kFakeBotToken}, {"chatId", "abc"}}, 400},
      {{{"token", kFakeBotToken}, {"chatId", "1"}, {"providerID", "openai"}}, 400},
      {{{"token", kFakeBotToken}, {"chatId", "1"}, {"providerID", "nobody"}, {"modelID", "m"}},
       400},
      {{{"token", kFakeBotToken}, {"chatId", "1"}, {"providerID", "mistral"}, {"modelID", "m"}},
       400},
      // Of the right form, but not this bot's: Telegram's refusal is no 401 of ours.
      {{{"token", "111111:AAHother-token_0123456789abcdefXYZ"}, {"chatId", "1"}}, 400},
  };
  for (const auto& [body, expected] : cases) {
    auto answer = start_bridge(body);
    EXPECT_EQ(answer.status, expected) << body << " " << answer.body;
    EXPECT_EQ(answer.body.find(kFakeBotToken), std::string::npos);
  }
  EXPECT_EQ(status()["running"], false);
  EXPECT_TRUE(bot_.sent().empty());

  ASSERT_EQ(
      api()
          .patch("/config",
                 {{"telegram", {{"baseURL", "http://127.0.0.1:" + std::to_string(free_port())}}}})
          .status,
      200);
  auto unreachable = start_bridge(credentials());
  EXPECT_EQ(unreachable.status, 502) << unreachable.body;
  EXPECT_EQ(unreachable.body.find(kFakeBotToken), std::string::npos) << unreachable.body;
  for (const json& member :
       {json("x"), json{{"baseURL", "ftp://x"}}, json{{"baseURL", "http://192.0.2.7"}}}) {
    EXPECT_EQ(api().patch("/config", {{"telegram", member}}).status, 400) << member;
  }
}

TEST_F(Telegram, AnswersOnlyPeopleInTheConfiguredChatThroughTheModel) {
  bot_.push_message(kChat, "von gestern");  // waiting from before the start
  json body = credentials();
  body["token"] = std::string("  ") + kFakeBotToken + " ";
  body["providerID"] = "openai";
  body["modelID"] = "gpt-telegram";
  auto started = start_bridge(body);
  ASSERT_EQ(started.status, 200) << started.body;
  json running = started.body_json();
  EXPECT_EQ(running["running"], true);
  EXPECT_EQ(running["username"], "velmora_test_bot");
  EXPECT_EQ(running["chatId"], std::to_string(kChat));
  EXPECT_EQ(running["providerID"], "openai");
  EXPECT_EQ(running["modelID"], "gpt-telegram");

  bot_.push_message(kChat + 1, "fremder Chat");
  bot_.push_message(kChat, "vom Bot", true);
  bot_.push_message(kChat, "Hallo Velmora");
  ASSERT_TRUE(bot_.wait_sent(1)) << sidecar_->all_stderr();
  auto sent = bot_.sent();
  ASSERT_EQ(sent.size(), 1u) << "replies go one after the other, so the others were ignored";
  EXPECT_EQ(sent[0].chat_id, std::to_string(kChat));
  EXPECT_EQ(sent[0].text, "Servus aus dem Modell.");

  auto asked = model_.requests();
  ASSERT_EQ(asked.size(), 1u);
  json request = asked[0].body_json();
  EXPECT_EQ(request["model"], "gpt-telegram");
  EXPECT_EQ(request["messages"].back()["content"], "Hallo Velmora");
  EXPECT_FALSE(request.contains("tools")) << "text only";

  // The reply ran through the agent in a session of the chat's own, which the next message
  // continues.
  auto sessions = api().get("/session").body_json();
  ASSERT_EQ(sessions.size(), 1u) << sessions;
  EXPECT_EQ(sessions[0]["title"], "Telegram " + std::to_string(kChat));
  auto stored = messages(sessions[0]["id"]);
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[1]["parts"][0]["text"], "Servus aus dem Modell.");
  bot_.push_message(kChat, "Und nochmal");
  ASSERT_TRUE(bot_.wait_sent(2)) << sidecar_->all_stderr();
  std::string second = model_.requests().back().body;
  EXPECT_NE(second.find("Hallo Velmora"), std::string::npos) << second;
  EXPECT_EQ(api().get("/session").body_json().size(), 1u);

  EXPECT_EQ(status().dump().find(kFakeBotToken), std::string::npos);
  auto stopped = api().post("/telegram/stop", json::object());
  ASSERT_EQ(stopped.status, 200);
  EXPECT_EQ(stopped.body_json()["running"], false);
  EXPECT_EQ(status()["running"], false);
}

TEST_F(Telegram, ARestartWhoseTokenCannotBeCheckedLeavesTheRunningBridge) {
  ASSERT_EQ(start_bridge(credentials()).status, 200);
  json other = {{"token", "111111:AAHother-token_0123456789abcdefXYZ"}, {"chatId", "1"}};
  auto refused = start_bridge(other);
  EXPECT_EQ(refused.status, 400) << refused.body;
  EXPECT_NE(refused.body.find("Telegram refused the bot token"), std::string::npos) << refused.body;

  ASSERT_EQ(
      api()
          .patch("/config",
                 {{"telegram", {{"baseURL", "http://127.0.0.1:" + std::to_string(free_port())}}}})
          .status,
      200);
  EXPECT_EQ(start_bridge(credentials()).status, 502);

  json kept = status();
  EXPECT_EQ(kept["running"], true) << kept;
  EXPECT_EQ(kept["chatId"], std::to_string(kChat));
  bot_.push_message(kChat, "Noch da?");
  ASSERT_TRUE(bot_.wait_sent(1)) << "the old poller still answers";
}

TEST_F(Telegram, APollingFailureIsReportedRedactedAndRecovers) {
  ASSERT_EQ(start_bridge(credentials()).status, 200);
  bot_.fail_polls_with(500);
  json disturbed = wait_status([](const json& s) { return s.value("degraded", false); });
  EXPECT_EQ(disturbed["running"], true);
  EXPECT_EQ(disturbed["healthy"], false);
  EXPECT_EQ(disturbed["phase"], "retrying");
  std::string error = disturbed.value("error", "");
  EXPECT_NE(error.find("[redacted]"), std::string::npos) << error;
  EXPECT_EQ(disturbed.dump().find(kFakeBotToken), std::string::npos) << disturbed;

  bot_.fail_polls_with(0);
  json recovered = wait_status([](const json& s) { return !s.value("degraded", true); });
  EXPECT_EQ(recovered["healthy"], true);
  EXPECT_EQ(recovered["phase"], "polling");
  EXPECT_FALSE(recovered.contains("error"));
}

TEST_F(Telegram, TestSendsTheFixedMessageWithoutARunningBridge) {
  auto answer = api().post("/telegram/test", credentials());
  ASSERT_EQ(answer.status, 200) << answer.body;
  auto sent = bot_.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].chat_id, std::to_string(kChat));
  EXPECT_EQ(sent[0].text, telegram::kTestMessage);
  EXPECT_EQ(status()["running"], false);
  auto refused = api().post(
      "/telegram/test", {{"token", "111111:AAHother-token_0123456789abcdefXYZ"}, {"chatId", "1"}});
  EXPECT_EQ(refused.status, 400) << refused.body;
}

}  // namespace
}  // namespace sidecar::testing
