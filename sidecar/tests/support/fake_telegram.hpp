// The Telegram Bot API on loopback for one bot: getMe, getUpdates (with offsets that confirm
// updates, a negative offset that forgets all but the last ones, and long polls held until an
// update arrives) and sendMessage, which it records. Another token is refused as Telegram does.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/fake_http.hpp"

namespace sidecar::testing {

inline constexpr const char* kFakeBotToken = "424242:AAHfake-token_0123456789abcdefXYZ";

struct SentMessage {
  std::string chat_id;
  std::string text;
};

class FakeTelegram {
 public:
  FakeTelegram();
  ~FakeTelegram();

  std::string base_url() const { return server_.url(); }

  // Queues a text message as an update; `from_bot` marks its sender as a bot.
  void push_message(std::int64_t chat_id, const std::string& text, bool from_bot = false);
  // While set, getUpdates fails with this status and a description that holds the token.
  void fail_polls_with(int status);

  std::vector<SentMessage> sent();
  bool wait_sent(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(30));
  // The number of getUpdates calls answered so far.
  int polls();
  bool wait_polls(int count, std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Every request path seen (they hold the token).
  std::vector<std::string> paths();

 private:
  FakeResponse answer(const FakeRequest& request);
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<nlohmann::json> updates_;
  std::int64_t next_update_ = 1000;
  std::int64_t next_message_ = 1;
  std::vector<SentMessage> sent_;
  std::vector<std::string> paths_;
  int polls_ = 0;
  int fail_status_ = 0;
  bool stopping_ = false;
  FakeHttpServer server_;  // last: it stops before the state it reads goes away
};

}  // namespace sidecar::testing
