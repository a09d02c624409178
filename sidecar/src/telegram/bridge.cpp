/*
 * Runs a Telegram bot that long-polls for updates, hands the text messages of one configured chat
 * to a responder and sends the replies back. start(), stop() and status() hop onto the strand, so
 * the state they share with the poller needs no lock, though other handlers may run at a co_await.
 * do_start() checks the token, halts the former poller, skips the backlog and spawns poll(), which
 * calls answer_message(). halt() sets the stop flag, interrupts the poller's request or pause, and
 * waits a limited time for its end.
 */
#include "telegram/bridge.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <stdexcept>

#include "app/as_tuple.hpp"
#include "app/log.hpp"
#include "http/body.hpp"
#include "http/types.hpp"
#include "providers/catalog.hpp"
#include "scrub/scrub.hpp"
#include "telegram/bot_api.hpp"

namespace sidecar::telegram {

using http::HttpError;
using http::Status;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr int kPollSeconds = 25;
constexpr auto kStopWait = 5s;
using Signal = asio::experimental::channel<void(boost::system::error_code)>;

std::string trimmed_text(const json& body, const char* name) {
  return http::trimmed(http::optional_text(body, name).value_or(""));
}

struct Credentials {
  std::string token;
  std::string chat_id;
};

Credentials credentials(const json& body) {
  Credentials out{trimmed_text(body, "token"), trimmed_text(body, "chatId")};
  if (out.token.empty() || out.chat_id.empty())
    throw HttpError{Status::bad_request, "token and chatId are required"};
  if (!token_form_ok(out.token))
    throw HttpError{Status::bad_request,
                    "token does not have the form of a Telegram bot token (digits, a colon and "
                    "the secret)"};
  if (!chat_id_form_ok(out.chat_id))
    throw HttpError{Status::bad_request, "chatId must be a numeric Telegram chat id"};
  try {
    // Gives the id the spelling chat_of() makes from Telegram's integer, because answer_message()
    // compares the two as text: "0042" would become "42" and match. Only out_of_range is caught,
    // so the form check has to refuse text that stoll cannot parse.
    out.chat_id = std::to_string(std::stoll(out.chat_id));  // as Telegram writes it
  } catch (const std::out_of_range&) {
    throw HttpError{Status::bad_request, "chatId must be a numeric Telegram chat id"};
  }
  // Wherever the token might still turn up (a log line, a provider's error), it is masked.
  scrub::add_known(out.token);
  return out;
}

HttpError api_failure(const std::string& what, const ApiError& error) {
  if (error.refused)
    return HttpError{Status::bad_request, "Telegram refused " + what + ": " + error.message};
  return HttpError{Status::bad_gateway, error.message};
}

// Gives the chat id as text, or an empty string when it is absent or of another type. Empty cannot
// match chat_id_ while polling, because credentials() refuses an empty id.
std::string chat_of(const json& message) {
  auto chat = message.find("chat");
  if (chat == message.end() || !chat->is_object()) return {};
  auto id = chat->find("id");
  if (id == chat->end()) return {};
  if (id->is_number_integer()) return std::to_string(id->get<std::int64_t>());
  if (id->is_string()) return id->get<std::string>();
  return {};
}

}  // namespace

// One polling session, shared by the Bridge and its poller, so it stays alive for the poller after
// halt() has let go of it.
struct Bridge::Run {
  // Both channels hold one signal, so a try_send() made before the other side waits is kept and
  // not lost.
  Run(const asio::strand<asio::any_io_executor>& strand, BotApi bot)
      : api(std::move(bot)), wake(strand, 1), done(strand, 1) {}
  BotApi api;
  std::string username;
  std::string phase = "polling";
  bool degraded = false;
  std::string error;
  bool stopping = false;
  bool ended = false;
  std::int64_t offset = 0;
  Signal wake;  // ends a wait between retries
  Signal done;  // the poller has ended
};

Bridge::Bridge(providers::HttpStreamer& streamer, const asio::any_io_executor& executor,
               Responder responder)
    : streamer_(streamer), strand_(asio::make_strand(executor)), responder_(std::move(responder)) {}

Bridge::~Bridge() = default;

asio::awaitable<json> Bridge::start(json config, json body) {
  co_return co_await asio::co_spawn(strand_, do_start(std::move(config), std::move(body)),
                                    asio::use_awaitable);
}

asio::awaitable<json> Bridge::stop() {
  co_return co_await asio::co_spawn(strand_, do_stop(), asio::use_awaitable);
}

asio::awaitable<json> Bridge::status() {
  co_return co_await asio::co_spawn(strand_, do_status(), asio::use_awaitable);
}

asio::awaitable<json> Bridge::do_status() {
  co_return status_json();
}

json Bridge::status_json() const {
  bool running = run_ != nullptr;
  json out = {{"running", running},
              {"degraded", running && run_->degraded},
              {"healthy", running && !run_->degraded},
              {"phase", running ? run_->phase : "stopped"}};
  if (running && !run_->error.empty()) out["error"] = run_->error;
  if (running && !run_->username.empty()) out["username"] = run_->username;
  if (!chat_id_.empty()) out["chatId"] = chat_id_;
  if (!provider_id_.empty()) {
    out["providerID"] = provider_id_;
    out["modelID"] = model_id_;
  }
  return out;
}

// Ends the running poller: its request in flight is cancelled, and it polls no more.
asio::awaitable<void> Bridge::halt() {
  // Moving run_ out first makes status() report "stopped" during the wait below, and a second
  // halt() finds nothing to end.
  auto run = std::move(run_);
  if (!run) co_return;
  run->stopping = true;
  run->api.cancel();
  run->wake.try_send(boost::system::error_code{});
  if (!run->ended) {
    asio::steady_timer limit(strand_, kStopWait);
    co_await (run->done.async_receive(kTuple) || limit.async_wait(kTuple));
  }
  log::info("telegram", "bridge stopped");
}

asio::awaitable<json> Bridge::do_start(json config, json body) {
  Credentials given = credentials(body);
  std::string provider = trimmed_text(body, "providerID");
  std::string model = trimmed_text(body, "modelID");
  if (provider.empty() != model.empty())
    throw HttpError{Status::bad_request,
                    "providerID and modelID go together: give both or neither"};
  if (!provider.empty()) {
    const auto* def = providers::find_provider(provider);
    if (!def) throw HttpError{Status::bad_request, "unknown provider \"" + provider + "\""};
    if (!providers::usable_provider(config, *def))
      throw HttpError{Status::bad_request,
                      def->name + " is not connected: add its key under Providers"};
  }
  // The strand serializes handlers but not whole coroutines: a second start could enter while this
  // one awaits Telegram. The flag refuses it, and Release clears the flag on every exit,
  // exceptions included.
  if (starting_) throw HttpError{Status::conflict, "the bridge is starting already"};
  starting_ = true;
  struct Release {
    bool& flag;
    ~Release() { flag = false; }
  } release{starting_};

  // The new token is checked while the running bridge goes on: a token that Telegram refuses,
  // or a Bot API out of reach, leaves it as it was.
  auto run = std::make_shared<Run>(strand_, BotApi(streamer_, base_url(config), given.token));
  auto me = co_await run->api.get_me();
  if (auto* error = std::get_if<ApiError>(&me)) throw api_failure("the bot token", *error);
  const json& bot = std::get<json>(me);
  if (bot.is_object()) run->username = bot.value("username", "");
  // Telegram allows one getUpdates call per bot at a time, so the old poller is halted before the
  // backlog is fetched, in case both use the same token. A failure after this point leaves the
  // bridge stopped.
  co_await halt();

  // A negative offset forgets every update but the last; the poll then confirms that one too.
  auto backlog = co_await run->api.get_updates(-1, 0);
  if (auto* error = std::get_if<ApiError>(&backlog)) throw api_failure("polling", *error);
  // With a last update of id 41 the offset becomes 42, and asking from 42 confirms 41 to Telegram.
  // Without a backlog it stays 0.
  for (const auto& update : std::get<std::vector<Update>>(backlog))
    run->offset = std::max(run->offset, update.id + 1);

  // No co_await lies between these assignments, so status() cannot see a half-changed bridge.
  chat_id_ = given.chat_id;
  provider_id_ = provider;
  model_id_ = model;
  run_ = run;
  // The detached poller keeps its Run alive but also uses the Bridge's own members, so the Bridge
  // must outlive it.
  asio::co_spawn(strand_, poll(run), asio::detached);
  log::info("telegram", "bridge started", {{"bot", run->username}});
  co_return status_json();
}

asio::awaitable<json> Bridge::do_stop() {
  co_await halt();
  co_return status_json();
}

asio::awaitable<void> Bridge::poll(std::shared_ptr<Run> run) {
  int failures = 0;
  while (!run->stopping) {
    // After a failure a short poll tells at once whether Telegram answers again.
    auto answer = co_await run->api.get_updates(run->offset, failures > 0 ? 0 : kPollSeconds);
    // Tested before the error, so a request cancelled by halt() is not counted or logged as a
    // failed poll.
    if (run->stopping) break;
    if (auto* error = std::get_if<ApiError>(&answer)) {
      ++failures;
      run->degraded = true;
      run->phase = "retrying";
      run->error = error->message;
      log::warn("telegram", "polling failed", {{"error", error->message}});
      // The pauses grow 2, 4, 8, 16 and then 30 seconds: the fifth failure gives 32, which is cut
      // to 30. Capping the shift at 5 keeps it in range however long the outage lasts.
      asio::steady_timer pause(strand_,
                               std::chrono::seconds(std::min(30, 1 << std::min(failures, 5))));
      co_await (pause.async_wait(kTuple) || run->wake.async_receive(kTuple));
      continue;
    }
    failures = 0;
    run->degraded = false;
    run->phase = "polling";
    run->error.clear();
    for (auto& update : std::get<std::vector<Update>>(answer)) {
      // Advanced before the answer is made, so a message whose reply fails is not fetched and
      // answered again.
      run->offset = std::max(run->offset, update.id + 1);
      if (update.message.is_object()) co_await answer_message(run, std::move(update.message));
    }
  }
  run->ended = true;
  run->done.try_send(boost::system::error_code{});
}

asio::awaitable<void> Bridge::answer_message(std::shared_ptr<Run> run, json message) {
  std::string chat = chat_of(message);
  if (chat != chat_id_) {
    log::debug("telegram", "a message from another chat was ignored");
    co_return;
  }
  auto from = message.find("from");
  if (from != message.end() && from->is_object() && from->value("is_bot", false)) co_return;
  auto text = message.find("text");
  if (text == message.end() || !text->is_string() || text->get<std::string>().empty()) co_return;

  std::string reply;
  try {
    // A local, not a temporary of the co_await (the coroutine rule, docs/ARCHITECTURE.md).
    Turn turn{chat, text->get<std::string>(), provider_id_, model_id_};
    reply = co_await responder_(std::move(turn));
  } catch (const std::exception& error) {
    log::warn("telegram", "no reply", {{"error", redact(error.what(), run->api.token())}});
    reply = std::string("Velmora konnte nicht antworten: ") + error.what();
  }
  if (reply.find_first_not_of(" \t\r\n") == std::string::npos)
    reply = "Velmora hat keine Antwort erhalten.";
  // Masking comes before splitting, since a token cut across two parts would no longer be found.
  // It also covers an exception's text put into the reply above.
  for (const auto& part : split_message(redact(reply, run->api.token()))) {
    auto sent = co_await run->api.send_message(chat, part);
    if (auto* error = std::get_if<ApiError>(&sent)) {
      log::warn("telegram", "a reply was not sent", {{"error", error->message}});
      // Stops at the first failed part, so the chat does not get later parts after a gap.
      break;
    }
  }
}

// Runs outside the strand with a BotApi of its own and touches none of the poller's state, so it
// works whether or not the bridge is running.
asio::awaitable<void> Bridge::test(json config, json body) {
  Credentials given = credentials(body);
  BotApi api(streamer_, base_url(config), given.token);
  auto sent = co_await api.send_message(given.chat_id, kTestMessage);
  if (auto* error = std::get_if<ApiError>(&sent)) throw api_failure("the test message", *error);
}

}  // namespace sidecar::telegram
