/*
 * Wraps the Bot API's methods as coroutines over one shared call(), which posts JSON, waits for
 * the answer and sorts it into a result or an ApiError. The free functions around it check tokens,
 * chat ids and the configured base URL, take the token out of texts and cut long replies into
 * sendable parts. One fetch is remembered at a time, so cancel() reaches the latest request only.
 */
#include "telegram/bot_api.hpp"

#include <boost/asio/this_coro.hpp>
#include <regex>

#include "providers/catalog.hpp"

namespace sidecar::telegram {

namespace asio = boost::asio;

namespace {

constexpr std::size_t kAnswerLimit = 8 << 20;
constexpr long kCallTimeoutMs = 30'000;
// Added to a long poll's own wait, so that the server's empty answer arrives before the client
// gives up: a 50 s poll may take 65 s.
constexpr long kPollMarginMs = 15'000;

}  // namespace

bool token_form_ok(std::string_view token) {
  // Matched against the whole text, so spaces or a line end around a pasted token make it fail.
  static const std::regex form("[0-9]{1,20}:[A-Za-z0-9_-]{20,100}");
  return std::regex_match(token.begin(), token.end(), form);
}

bool chat_id_form_ok(std::string_view chat_id) {
  // The minus is allowed because group chats have negative ids; a name such as "@channel" is
  // refused.
  static const std::regex form("-?[0-9]{1,20}");
  return std::regex_match(chat_id.begin(), chat_id.end(), form);
}

std::string redact(std::string text, std::string_view token) {
  auto replace_all = [&text](std::string_view secret) {
    // A very short secret would also strike ordinary words, and an empty one would match
    // everywhere without end.
    if (secret.size() < 8) return;
    for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at))
      text.replace(at, secret.size(), "[redacted]");
  };
  // The whole token goes first: with the secret part replaced before it, the number in front of
  // the colon would stay in the text.
  replace_all(token);
  if (auto colon = token.find(':'); colon != std::string_view::npos)
    replace_all(token.substr(colon + 1));
  return text;
}

// An absent or null `baseURL` is fine and means the default.
std::optional<std::string> config_error(const json& member) {
  if (!member.is_object()) return "telegram must be an object";
  if (auto base = member.find("baseURL"); base != member.end() && !base->is_null()) {
    if (!base->is_string() || !providers::http_url_host(base->get<std::string>()))
      return "telegram.baseURL must be an http:// or https:// URL";
    // The bot token travels in the path of every request.
    if (!providers::key_may_travel(base->get<std::string>()))
      return "telegram.baseURL must be https://, or http:// to this machine";
  }
  return std::nullopt;
}

// Repeats the checks of config_error(), so a stored value that fails them gives the default
// address instead of being used. Trailing slashes go because call() adds its own "/bot".
std::string base_url(const json& config) {
  std::string url = kDefaultBaseUrl;
  if (auto member = config.find("telegram"); member != config.end() && member->is_object()) {
    auto base = member->find("baseURL");
    if (base != member->end() && base->is_string() &&
        providers::http_url_host(base->get<std::string>()) &&
        providers::key_may_travel(base->get<std::string>()))
      url = base->get<std::string>();
  }
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

BotApi::BotApi(providers::HttpStreamer& streamer, std::string base_url, std::string token)
    : streamer_(streamer), base_url_(std::move(base_url)), token_(std::move(token)) {}

void BotApi::cancel() {
  if (current_) current_->cancel();
}

asio::awaitable<std::variant<json, ApiError>> BotApi::call(const std::string& method,
                                                           const json& params, long timeout_ms) {
  providers::HttpCall request;
  request.url = base_url_ + "/bot" + token_ + "/" + method;
  request.headers = {"Content-Type: application/json", "Accept: application/json"};
  // Invalid UTF-8 is replaced; the default handler would throw instead.
  request.body = params.dump(-1, ' ', false, json::error_handler_t::replace);
  request.timeout_ms = timeout_ms;
  auto exchange = providers::Fetch::start(streamer_, std::move(request),
                                          co_await asio::this_coro::executor, kAnswerLimit);
  current_ = exchange;
  auto answer = co_await exchange->result();
  // Another call may have started during the wait and put its own fetch here; that one must stay
  // cancellable.
  if (current_ == exchange) current_.reset();
  if (answer.cancelled) co_return ApiError{false, 0, "cancelled"};
  // No HTTP answer came at all. The transport's error text may quote the URL, and with it the
  // token, hence the redaction.
  if (!answer.error.empty() || answer.status == 0) {
    co_return ApiError{false, 0,
                       redact("cannot reach the Telegram Bot API: " + answer.error, token_)};
  }
  // Parsed without exceptions: a body that is not JSON, such as a proxy's error page, is no object
  // and ends as "status 502" or the like.
  json body = json::parse(answer.body, nullptr, false);
  if (body.is_object() && body.value("ok", false) && body.contains("result"))
    co_return body["result"];
  std::string description =
      body.is_object() ? body.value("description", std::string()) : std::string();
  int code =
      body.is_object() && body.contains("error_code") && body["error_code"].is_number_integer()
          ? body["error_code"].get<int>()
          : static_cast<int>(answer.status);
  if (description.empty()) description = "status " + std::to_string(answer.status);
  // A server error is the Bot API failing, not refusing.
  bool refused = answer.status >= 400 && answer.status < 500;
  // A 401 is thus a refusal, while a 502 is not and counts like an unreachable server.
  co_return ApiError{refused, code, redact(description, token_)};
}

asio::awaitable<std::variant<json, ApiError>> BotApi::get_me() {
  co_return co_await call("getMe", json::object(), kCallTimeoutMs);
}

asio::awaitable<std::variant<std::vector<Update>, ApiError>> BotApi::get_updates(
    std::int64_t offset, int timeout_s) {
  json params = {{"timeout", timeout_s}, {"allowed_updates", {"message"}}};
  // Telegram treats updates below the offset as confirmed and stops sending them; 0 means there is
  // nothing to confirm yet.
  if (offset != 0) params["offset"] = offset;
  auto answer = co_await call("getUpdates", params, timeout_s * 1000L + kPollMarginMs);
  if (auto* error = std::get_if<ApiError>(&answer)) co_return *error;
  std::vector<Update> updates;
  const json& list = std::get<json>(answer);
  if (!list.is_array()) co_return updates;
  for (const auto& item : list) {
    // An entry without a whole-number id is skipped, as the caller could not form an offset from
    // it.
    if (!item.is_object() || !item.contains("update_id") || !item["update_id"].is_number_integer())
      continue;
    Update update;
    update.id = item["update_id"].get<std::int64_t>();
    // An update without a message is still returned, with a null one, so that its id can be
    // confirmed.
    if (auto message = item.find("message"); message != item.end()) update.message = *message;
    updates.push_back(std::move(update));
  }
  co_return updates;
}

asio::awaitable<std::variant<json, ApiError>> BotApi::send_message(const std::string& chat_id,
                                                                   const std::string& text) {
  // The text goes out as it is, without a parse mode, so markup characters need no escaping.
  // Longer texts have to pass through split_message() first.
  json params = {{"chat_id", chat_id}, {"text", text}};
  co_return co_await call("sendMessage", params, kCallTimeoutMs);
}

// `limit` counts bytes and must be at least 1. UTF-8 never takes fewer bytes than Telegram counts
// characters, so the parts stay within its limit. They keep their line ends and joined give the
// text again.
std::vector<std::string> split_message(const std::string& text, std::size_t limit) {
  std::vector<std::string> parts;
  std::string_view rest = text;
  while (rest.size() > limit) {
    std::size_t cut = limit;
    // Never inside a UTF-8 sequence: back up over continuation bytes.
    while (cut > 0 && (static_cast<unsigned char>(rest[cut]) & 0xC0) == 0x80) --cut;
    // Only a line end in the second half is used, so that parts do not get tiny. With a limit of
    // 10, "abcdefgh", a line end and "ijkl" are cut after the line end at 8, giving parts of 9 and
    // 4 bytes.
    if (auto newline = rest.substr(0, cut).rfind('\n');
        newline != std::string_view::npos && newline > limit / 2) {
      cut = newline + 1;
    }
    // Reached when the bytes are nothing but continuation bytes, so not valid UTF-8; a hard cut
    // keeps the loop moving.
    if (cut == 0) cut = limit;
    parts.emplace_back(rest.substr(0, cut));
    rest.remove_prefix(cut);
  }
  // An empty text still gives one empty part, so the result is never empty.
  if (!rest.empty() || parts.empty()) parts.emplace_back(rest);
  return parts;
}

}  // namespace sidecar::telegram
