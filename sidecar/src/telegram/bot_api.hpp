// A client of the Telegram Bot API at a configurable base URL. The bot token is part of every
// request's path, so no URL of these requests is ever logged, and every error text leaves the
// token out.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "providers/fetch.hpp"
#include "providers/http_stream.hpp"

namespace sidecar::telegram {

using json = nlohmann::json;

inline constexpr const char* kDefaultBaseUrl = "https://api.telegram.org";

// Whether the texts have the form of a bot token ("123456:secret") and of a numeric chat id.
bool token_form_ok(std::string_view token);
bool chat_id_form_ok(std::string_view chat_id);
// The text with every occurrence of the token (and of its secret part) replaced.
std::string redact(std::string text, std::string_view token);

// Why the member `telegram` cannot be stored, or nullopt when it can.
std::optional<std::string> config_error(const json& member);
// telegram.baseURL, else the public Bot API; without a trailing slash.
std::string base_url(const json& config);

struct ApiError {
  bool refused = false;  // the Bot API answered and said no (else it could not be reached)
  int code = 0;          // its error_code, else the HTTP status
  std::string message;   // redacted
};

struct Update {
  std::int64_t id = 0;
  json message;  // the update's message, when it has one
};

class BotApi {
 public:
  BotApi(providers::HttpStreamer& streamer, std::string base_url, std::string token);

  // Each answers the result, or an ApiError.
  boost::asio::awaitable<std::variant<json, ApiError>> get_me();
  // Long-polls for `timeout_s` seconds (0: answers at once).
  boost::asio::awaitable<std::variant<std::vector<Update>, ApiError>> get_updates(
      std::int64_t offset, int timeout_s);
  boost::asio::awaitable<std::variant<json, ApiError>> send_message(const std::string& chat_id,
                                                                    const std::string& text);
  // Ends the request in flight, if any (from the same strand as the caller).
  void cancel();

  const std::string& token() const { return token_; }

 private:
  boost::asio::awaitable<std::variant<json, ApiError>> call(const std::string& method,
                                                            const json& params, long timeout_ms);
  providers::HttpStreamer& streamer_;
  std::string base_url_;
  std::string token_;
  std::shared_ptr<providers::Fetch> current_;
};

// Telegram's limit for one message is 4096 characters; longer replies go as several messages,
// cut at line ends where possible and never inside a UTF-8 sequence.
std::vector<std::string> split_message(const std::string& text, std::size_t limit = 4096);

}  // namespace sidecar::telegram
