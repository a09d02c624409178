/*
 * Answers bot requests from a queue of updates in memory, and keeps what was sent and asked for
 * tests to read. Tests push updates or set a failure, while requests arrive through the server's
 * callback and are told apart by path. One mutex guards all of it, and each change that a waiter
 * may look for signals the condition variable, which serves both the tests' wait methods and polls
 * held open for an update.
 */
#include "support/fake_telegram.hpp"

namespace sidecar::testing {

using json = nlohmann::json;

// The server is the last member, so the state that answer uses is already built when the first
// request can arrive.
FakeTelegram::FakeTelegram()
    : server_([this](const FakeRequest& request) { return answer(request); }) {}

// Releases a poll that is being held, which would otherwise wait out its timeout. The lock ends
// with this body, before the members are destroyed, so the poll can take the mutex again and
// finish.
FakeTelegram::~FakeTelegram() {
  std::lock_guard lock(mutex_);
  stopping_ = true;
  changed_.notify_all();
}

// Update ids count up from 1000. Message ids count from 1 and share their counter with the replies
// to sendMessage.
void FakeTelegram::push_message(std::int64_t chat_id, const std::string& text, bool from_bot) {
  std::lock_guard lock(mutex_);
  json update = {
      {"update_id", next_update_++},
      {"message",
       {{"message_id", next_message_++},
        {"from", {{"id", from_bot ? 777 : 555}, {"is_bot", from_bot}, {"first_name", "Ada"}}},
        {"chat", {{"id", chat_id}, {"type", "private"}}},
        {"date", 1700000000},
        {"text", text}}}};
  updates_.push_back(std::move(update));
  changed_.notify_all();
}

// Zero ends the failure. A poll already held wakes and still answers 200 with what is queued; the
// polls after it fail.
void FakeTelegram::fail_polls_with(int status) {
  std::lock_guard lock(mutex_);
  fail_status_ = status;
  changed_.notify_all();
}

std::vector<SentMessage> FakeTelegram::sent() {
  std::lock_guard lock(mutex_);
  return sent_;
}

bool FakeTelegram::wait_sent(std::size_t count, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return sent_.size() >= count; });
}

int FakeTelegram::polls() {
  std::lock_guard lock(mutex_);
  return polls_;
}

bool FakeTelegram::wait_polls(int count, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return polls_ >= count; });
}

std::vector<std::string> FakeTelegram::paths() {
  std::lock_guard lock(mutex_);
  return paths_;
}

// Holds the mutex for the whole request, except while a long poll waits. The path is recorded
// first, so refused requests show up in paths() too.
FakeResponse FakeTelegram::answer(const FakeRequest& request) {
  std::unique_lock lock(mutex_);
  paths_.push_back(request.path);
  std::string prefix = std::string("/bot") + kFakeBotToken + "/";
  // A path that is no bot path gives 404, and a bot path with another token 401.
  if (request.path.rfind("/bot", 0) != 0)
    return FakeResponse::json(404,
                              {{"ok", false}, {"error_code", 404}, {"description", "Not Found"}});
  if (request.path.rfind(prefix, 0) != 0) {
    return FakeResponse::json(
        401, {{"ok", false}, {"error_code", 401}, {"description", "Unauthorized"}});
  }
  std::string method = request.path.substr(prefix.size());
  json params = request.body_json();
  // With no usable object the defaults below apply; value() would throw on any other kind of JSON.
  if (!params.is_object()) params = json::object();
  if (method == "getMe") {
    return FakeResponse::json(200, {{"ok", true},
                                    {"result",
                                     {{"id", 424242},
                                      {"is_bot", true},
                                      {"first_name", "Velmora"},
                                      {"username", "velmora_test_bot"}}}});
  }
  if (method == "getUpdates") {
    if (fail_status_ != 0) {
      ++polls_;
      changed_.notify_all();
      return FakeResponse::json(
          fail_status_, {{"ok", false},
                         {"error_code", fail_status_},
                         {"description", std::string("Internal failure for bot") + kFakeBotToken}});
    }
    std::int64_t offset = params.value("offset", std::int64_t{0});
    int timeout = params.value("timeout", 0);
    if (offset < 0) {
      // Forget all but the last -offset updates.
      while (static_cast<std::int64_t>(updates_.size()) > -offset) updates_.pop_front();
    } else {
      // An offset confirms every update below it. With 1000, 1001 and 1002 queued, offset 1002
      // leaves only the last, and so does offset -1 in the branch above.
      while (!updates_.empty() && updates_.front()["update_id"].get<std::int64_t>() < offset)
        updates_.pop_front();
    }
    if (updates_.empty() && timeout > 0) {
      // The wait gives up the mutex, so push_message can get in. The timeout is in seconds, and
      // when it runs out the answer is an empty list.
      changed_.wait_for(lock, std::chrono::seconds(timeout),
                        [this] { return stopping_ || !updates_.empty() || fail_status_ != 0; });
    }
    // Counted when the poll is about to be answered, not when it arrives, so a held poll is not in
    // the count yet.
    ++polls_;
    changed_.notify_all();
    json result = json::array();
    // Updates are copied and stay queued: they come again until a later offset confirms them.
    for (const auto& update : updates_) result.push_back(update);
    return FakeResponse::json(200, {{"ok", true}, {"result", result}});
  }
  if (method == "sendMessage") {
    json chat = params.value("chat_id", json());
    // A chat id may come as a number or a string; both are stored as text, so 42 and "42" compare
    // equal.
    std::string chat_id = chat.is_string() ? chat.get<std::string>() : chat.dump();
    sent_.push_back({chat_id, params.value("text", "")});
    changed_.notify_all();
    return FakeResponse::json(
        200, {{"ok", true},
              {"result", {{"message_id", next_message_++}, {"text", params.value("text", "")}}}});
  }
  return FakeResponse::json(404,
                            {{"ok", false}, {"error_code", 404}, {"description", "Not Found"}});
}

}  // namespace sidecar::testing
