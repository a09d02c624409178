/*
 * Carries one prompt through to a stored reply: execute() settles the model, stores the user's
 * message and an empty reply, then alternates model turns and tool calls until the model answers,
 * something fails, the run is aborted or the turn limit is reached. Two records grow side by side:
 * reply_ is what the thread shows and the repository stores, conversation_ is what the model is
 * sent. An abort from another thread meets the coroutine through mutex_, stop_ and wake_, and the
 * waits look at aborted() again after waking. A client that has gone is handled as an abort too,
 * so the reply is still completed and stored.
 */
#include "agent/run.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>

#include "agent/conversation.hpp"
#include "app/as_tuple.hpp"
#include "app/log.hpp"
#include "scrub/scrub.hpp"
#include "store/ids.hpp"

namespace sidecar::agent {

namespace asio = boost::asio;
using asio::awaitable;
using providers::ChatContent;
using providers::ChatMessage;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

namespace {

// The longest a wait stays silent before sink_.idle() is called; an answer of false from it is
// taken to mean that the client has gone.
constexpr auto kHeartbeat = 10s;
// 102,400 bytes per tool result. The capped text goes both to the stored part and to the model.
constexpr std::size_t kToolOutputLimit = 100u << 10;
constexpr const char* kClientGone = "The client closed the connection";
// What a model turn sends at most (the system prompt and the conversation), unless the newest
// exchange alone is larger: older exchanges beyond it are left out.
constexpr std::size_t kContextBudget = 400'000;

// Every string under a key that names a secret, at any depth of the configuration: the
// providers' keys, OAuth tokens, a bot token.
void collect_secrets(const json& value, const std::string& key, std::vector<std::string>& out) {
  if (value.is_object()) {
    for (const auto& [name, item] : value.items()) collect_secrets(item, name, out);
  } else if (value.is_array()) {
    // Items keep the array's key, so both strings in {"api_keys": ["a", "b"]} are collected.
    for (const auto& item : value) collect_secrets(item, key, out);
  } else if (value.is_string()) {
    std::string lower = key;
    // tolower is undefined for negative values, which a plain char of a UTF-8 text may hold, hence
    // the unsigned parameter.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // A substring match: "apiKey" is lowered to "apikey" and hit by "key". The break keeps a name
    // with two of the words, such as "secret_token", from adding its value twice.
    for (const char* word : {"key", "token", "secret", "password"}) {
      if (lower.find(word) != std::string::npos) {
        out.push_back(value.get<std::string>());
        break;
      }
    }
  }
}

std::string capped_output(std::string text) {
  if (text.size() <= kToolOutputLimit) return text;
  // text[cut] is the first byte to be dropped; while it is a UTF-8 continuation byte the cut moves
  // back, so no character is split. A three-byte character that starts at 102,399 moves the cut
  // from 102,400 to 102,399.
  std::size_t cut = kToolOutputLimit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  std::size_t left = text.size() - cut;
  text.resize(cut);
  return text + "\n[… " + std::to_string(left) + " more bytes not shown]";
}

}  // namespace

// Members are initialised in the order they are declared in the header, and choice_ and limits_
// read config_ and request_, so these must stay declared before them. The engine, the mode and the
// sink are held by reference and must outlive the run.
Run::Run(Engine& engine, store::SessionRow session, RunRequest request, const Mode& mode,
         json config, EventSink& sink, const asio::any_io_executor& executor)
    : engine_(engine),
      session_(std::move(session)),
      request_(std::move(request)),
      mode_(mode),
      config_(std::move(config)),
      sink_(sink),
      choice_(choose_model(config_, request_.model)),
      limits_(limits(config_)),
      wake_(std::make_shared<Wake>(executor, 1)) {
  collect_secrets(config_, "", secrets_);
}

void Run::abort(const std::string& reason) {
  std::optional<providers::HttpStreamer::TransferId> transfer;
  {
    std::lock_guard lock(mutex_);
    // The first reason is kept; a later abort still wakes the run but does not change what is
    // reported.
    if (!abort_reason_) abort_reason_ = reason;
    *stop_ = true;
    // A finished transfer is left alone: the streamer may be gone already at shut-down.
    if (turn_ && !turn_->finished()) transfer = transfer_;
  }
  if (transfer) engine_.streamer_.cancel(*transfer);
  // Wakes a model_turn() or watch() that is waiting. The channel has room for one signal, and one
  // is enough, since the waiter reads aborted() and the turn's progress afresh.
  wake_->try_send(boost::system::error_code{});
}

bool Run::aborted() {
  std::lock_guard lock(mutex_);
  return abort_reason_.has_value();
}

std::string Run::abort_reason() {
  std::lock_guard lock(mutex_);
  return abort_reason_.value_or("");
}

// add_text() does not call this, so streamed text stays in memory until the next tool call or the
// end of the run stores the reply.
void Run::persist() {
  engine_.repository_.update_message(reply_);
}

// Only records the error, so the caller must end the run itself. The first error is kept, scrubbed
// because it goes to the stored reply, the sink and the log.
void Run::fail(const std::string& message) {
  if (!error_) error_ = scrub::secrets(message, secrets_);
}

awaitable<void> Run::add_text(const std::string& piece) {
  // The stream and the stored part differ by the separator: two turns saying "A" and "B" are
  // stored as two parts but streamed as "A" and "\n\nB".
  std::string sent = piece;
  if (!text_part_) {
    // Pieces of a later model turn start a new text part; the stream shows the blank line
    // the thread puts between text parts.
    if (any_text_) sent = "\n\n" + sent;
    reply_.parts.push_back({{"id", new_id("prt_")}, {"type", "text"}, {"text", ""}});
    // An index and not a pointer, because a later push_back may move the parts.
    text_part_ = reply_.parts.size() - 1;
  }
  reply_.parts[*text_part_]["text"].get_ref<std::string&>() += piece;
  any_text_ = true;
  if (!co_await sink_.text(sent)) abort(kClientGone);
}

std::vector<ToolPtr> Run::offered_tools(bool read_only) {
  std::vector<ToolPtr> out;
  if (!request_.tools) return out;
  for (auto& tool : engine_.tools()) {
    if (!read_only || tool->read_only()) out.push_back(std::move(tool));
  }
  return out;
}

// Raced against a tool in call_tool(). It returns by itself only once the run is aborted, and that
// return is what cancels the tool.
awaitable<void> Run::watch() {
  asio::steady_timer heartbeat(co_await asio::this_coro::executor);
  while (!aborted()) {
    heartbeat.expires_after(kHeartbeat);
    auto woke =
        co_await (wake_->async_receive(kTuple) || heartbeat.async_wait(kTuple) || sink_.gone());
    // The tool finished first and this watch lost its race: whichever wait ended, it ended
    // because it was cancelled.
    auto state = co_await asio::this_coro::cancellation_state;
    // Without this return, a sink_.gone() that ended by cancellation could be read below as a lost
    // client and abort a run whose tool had just succeeded.
    if (state.cancelled() != asio::cancellation_type::none) co_return;
    // Index 0 is a wake, which needs only the loop's own check of aborted(); 1 is the heartbeat,
    // when the client is probed; 2 is the client leaving.
    if (woke.index() == 2 || (woke.index() == 1 && !co_await sink_.idle())) abort(kClientGone);
  }
}

// The streamer fills `turn` while this coroutine drains it at each wake. An abort answers nullopt;
// a provider's error comes back inside the outcome, for the caller to handle.
awaitable<std::optional<TurnStream::Outcome>> Run::model_turn(
    const std::vector<ChatMessage>& messages, const std::vector<ToolPtr>& tools, bool stream) {
  if (aborted()) co_return std::nullopt;
  // Counted per request, so the repeat after a renewed sign-in is a turn of its own.
  ++turns_;
  providers::HttpCall http_call;
  {
    std::size_t budget = kContextBudget;
    // The min keeps the unsigned budget from wrapping: system blocks of 30,000 and 10,000 bytes
    // leave 360,000 for the conversation, and blocks beyond the budget leave 0.
    for (const auto& block : system_) budget -= std::min(budget, block.size());
    auto first = static_cast<std::ptrdiff_t>(first_sent_turn(messages, newest_turn_, budget));
    providers::ChatRequest call{*choice_.provider,
                                choice_.model_id,
                                system_,
                                {messages.begin() + first, messages.end()},
                                {}};
    for (const auto& tool : tools) {
      call.tools.push_back({tool->name(), tool->description(), tool->parameters()});
    }
    http_call = providers::build_call(call);
  }  // the request's copy of the conversation is not kept while the reply streams
  held_bytes_ += http_call.body.size();
  auto turn = std::make_shared<TurnStream>(wake_, choice_.provider->def->protocol);
  {
    // The check and the start share one lock, so an abort either is seen here or finds the
    // transfer to cancel. With the check outside, an abort in between would find no transfer and
    // the request would still go out.
    std::lock_guard lock(mutex_);
    if (abort_reason_) co_return std::nullopt;
    turn_ = turn;
    transfer_ = engine_.streamer_.start(std::move(http_call), turn);
  }
  asio::steady_timer heartbeat(co_await asio::this_coro::executor);
  bool finished = false;
  for (;;) {
    auto progress = turn->take();
    finished = progress.finished;
    if (!progress.text.empty()) {
      // With `stream` false the pieces are dropped here; the caller still has the text in the
      // outcome.
      if (stream) co_await add_text(progress.text);
      continue;  // look again before waiting: more may have come meanwhile
    }
    // Reached only when take() had no text left, so the last pieces of a finished reply are passed
    // on before the loop ends.
    if (finished || aborted()) break;
    heartbeat.expires_after(kHeartbeat);
    auto woke =
        co_await (wake_->async_receive(kTuple) || heartbeat.async_wait(kTuple) || sink_.gone());
    if (woke.index() == 2 || (woke.index() == 1 && !co_await sink_.idle())) abort(kClientGone);
  }
  std::optional<providers::HttpStreamer::TransferId> transfer;
  {
    // Cleared under the lock so that a later abort() does not reach for a transfer this turn is
    // done with.
    std::lock_guard lock(mutex_);
    transfer = std::exchange(transfer_, std::nullopt);
    turn_.reset();
  }
  if (!finished && transfer) engine_.streamer_.cancel(*transfer);
  auto outcome = turn->outcome();
  held_bytes_ += outcome.text.size();
  // Added before the abort check, so a turn cut short still counts the usage it reported.
  usage_ += outcome.usage;
  if (aborted()) co_return std::nullopt;
  // An access token the provider no longer takes: the sign-in is renewed once, and the turn
  // goes again with the new token.
  if (outcome.status == 401 && choice_.provider->access_token && !sign_in_renewed_ &&
      engine_.renew_sign_in_) {
    // Set before the renewal is awaited: a second 401, from the repeat or a later turn, goes back
    // to the caller instead of starting another round.
    sign_in_renewed_ = true;
    const auto* def = choice_.provider->def;
    if (co_await engine_.renew_sign_in_(def->id)) {
      if (auto renewed = providers::usable_provider(config_, *def); renewed) {
        choice_.provider = renewed;
        co_return co_await model_turn(messages, tools, stream);
      }
    }
  }
  co_return outcome;
}

// Answers the message the model reads for one call. Bad arguments, unknown names and aborts become
// error results, because a model's tool call has to be followed by an answer with its id.
awaitable<ChatMessage> Run::call_tool(const providers::ToolCall& call,
                                      const std::vector<ToolPtr>& offered) {
  // Parsing is told not to throw: malformed text gives a discarded value, which fails is_object()
  // just as an array or a number does. Empty arguments count as {}.
  json input = json::parse(call.arguments.empty() ? "{}" : call.arguments, nullptr, false);
  json part = {{"id", new_id("prt_")},
               {"type", "tool"},
               {"tool", call.name},
               {"callID", call.id},
               {"state",
                {{"status", "running"},
                 {"input", input.is_object() ? input : json::object()},
                 {"time", {{"start", now_ms()}}}}}};
  reply_.parts.push_back(part);
  // The index finds the part again after the awaits below.
  std::size_t index = reply_.parts.size() - 1;
  // Text that follows must open a new part; otherwise it would be appended to the one before the
  // tool and appear out of order.
  start_text_part();
  persist();
  if (!co_await sink_.tool(part)) abort(kClientGone);

  ToolPtr tool;
  for (const auto& candidate : offered) {
    if (candidate->name() == call.name) tool = candidate;
  }
  ToolResult result;
  if (!input.is_object()) {
    result = tool_error("the arguments are not a JSON object");
  } else if (!tool) {
    // The engine's full list tells a tool withheld by the mode from one that does not exist. With
    // tools switched off in the request, a known name is answered as unknown too.
    bool exists = false;
    for (const auto& any : engine_.tools()) exists = exists || any->name() == call.name;
    result =
        tool_error(exists && request_.tools ? "the tool " + call.name + " is not available in " +
                                                  mode_.name + " mode: it only reads"
                                            : "there is no tool named " + call.name);
  } else if (aborted()) {
    // After an abort the remaining calls of the turn are answered without being run.
    result = tool_error("Stopped: " + abort_reason());
  } else {
    ToolContext context{session_.directory, session_.id, secrets_, stop_};
    try {
      // A tool that returns cancels watch(), and a watch() that returns cancels the tool. The race
      // ends only when both have ended, so a cancelled tool holds the run until its work stops,
      // and `input` and `context`, taken by reference, outlive it.
      auto outcome = co_await (tool->run(input, context) || watch());
      if (outcome.index() == 0) {
        result = std::move(std::get<0>(outcome));
      } else {
        result = tool_error("Stopped: " + abort_reason());
      }
    } catch (const BadInput& bad) {
      result = tool_error(bad.message);
    } catch (const std::exception& failure) {
      log::warn("agent", "tool failed", {{"tool", call.name}, {"error", failure.what()}});
      result = tool_error(std::string("the tool failed: ") + failure.what());
    }
  }
  result.output = capped_output(std::move(result.output));
  json& state = reply_.parts[index]["state"];
  state["status"] = result.ok ? "completed" : "error";
  state[result.ok ? "output" : "error"] = result.output;
  if (!result.metadata.empty()) state["metadata"] = result.metadata;
  state["time"]["end"] = now_ms();
  persist();
  if (!co_await sink_.tool(reply_.parts[index])) abort(kClientGone);
  co_return ChatMessage{"tool",
                        {ChatContent{ChatContent::Kind::Text, result.output, "", ""}},
                        {},
                        call.id,
                        !result.ok};
}

awaitable<Run::End> Run::agent_loop(bool read_only) {
  for (;;) {
    // Checked before a turn, so the tool calls of the last allowed turn are still carried out and
    // stored.
    if (turns_ >= limits_.max_turns) co_return End::TurnLimit;
    auto offered = offered_tools(read_only);
    auto outcome = co_await model_turn(conversation_, offered, true);
    if (!outcome) co_return End::Aborted;
    if (outcome->error) {
      fail(*outcome->error);
      co_return End::Failed;
    }
    ChatMessage said{"assistant", {}, outcome->tool_calls, "", false};
    if (!outcome->text.empty())
      said.content.push_back(ChatContent{ChatContent::Kind::Text, outcome->text, "", ""});
    for (auto& call : said.tool_calls) {
      // Filled in before the message is kept, so that the call and its answer carry the same id.
      if (call.id.empty()) call.id = new_id("call_");
    }
    if (!said.content.empty() || !said.tool_calls.empty()) conversation_.push_back(said);
    if (said.tool_calls.empty()) co_return End::Answered;
    for (const auto& call : said.tool_calls) {
      conversation_.push_back(co_await call_tool(call, offered));
    }
    // Checked after the whole batch, so conversation_ holds an answer to each call even when the
    // run stops midway.
    if (aborted()) co_return End::Aborted;
  }
}

awaitable<RunResult> Run::execute(json parts) {
  auto& repository = engine_.repository_;
  RunResult result;
  result.session_id = session_.id;
  if (choice_.error.empty() && choice_.model_id.empty()) {
    // Asked before the prompt is stored, so both messages name the model that answers.
    pick_model(choice_, config_, co_await engine_.discovery_.models(*choice_.provider));
  }
  std::int64_t created = now_ms();
  auto model_fields = [&](json& info) {
    info["agent"] = mode_.name;
    if (!choice_.provider_id.empty()) info["providerID"] = choice_.provider_id;
    if (!choice_.model_id.empty()) info["modelID"] = choice_.model_id;
    if (!choice_.provider_id.empty() && !choice_.model_id.empty()) {
      info["model"] = {{"providerID", choice_.provider_id}, {"modelID", choice_.model_id}};
    }
  };
  store::MessageRow user{new_id("msg_"), session_.id, "user", json::object(), std::move(parts)};
  // Copied now, because `user` is moved into the history below while its id is still needed for
  // parentID and the result.
  const std::string user_id = user.id;
  user.info = {{"id", user.id},
               {"sessionID", session_.id},
               {"role", "user"},
               {"time", {{"created", created}}}};
  model_fields(user.info);
  {
    // Only as much of the history as the model could be sent, and no copy of it kept.
    auto history = repository.recent_messages(session_.id, kContextBudget);
    // The history was read before this insert and the message is then appended by hand, so the
    // prompt appears in it once.
    repository.add_message(user);
    history.push_back(std::move(user));
    conversation_ = conversation(history);
  }
  for (std::size_t i = 0; i < conversation_.size(); ++i) {
    // The last user message wins: for the roles user, assistant, user the index is 2.
    if (conversation_[i].role == "user") newest_turn_ = i;
    held_bytes_ += sent_size(conversation_[i]);
  }

  reply_ =
      store::MessageRow{new_id("msg_"), session_.id, "assistant", json::object(), json::array()};
  reply_.info = {{"id", reply_.id},
                 {"sessionID", session_.id},
                 {"role", "assistant"},
                 {"parentID", user_id},
                 {"time", {{"created", now_ms()}}}};
  model_fields(reply_.info);
  // Stored while still empty, so that the later persist() calls have a message to update.
  repository.add_message(reply_);
  result.user_message_id = user_id;
  result.message_id = reply_.id;

  Started started{session_.id, user_id, reply_.id};
  if (!co_await sink_.started(started)) abort(kClientGone);
  log::info("agent", "run",
            {{"session", session_.id},
             {"mode", mode_.name},
             {"provider", choice_.provider_id},
             {"model", choice_.model_id}});

  // A failed choice of model does not return early: both messages are stored by now, and the error
  // is written into the reply.
  if (!choice_.error.empty()) {
    fail(choice_.error);
  } else if (!aborted()) {
    system_ = {system_prompt(config_, repository.knowledge()),
               working_context(mode_, session_.directory, request_.tools)};
    if (mode_.name == "auto" && request_.tools) {
      co_await goal_workflow();
    } else {
      bool read_only = mode_.name == "plan";
      End end = co_await agent_loop(read_only);
      // The other ends leave their own trace: Failed in error_, Aborted in abort_reason_.
      if (end == End::TurnLimit) {
        limit_note_ = "The reply stopped after " + std::to_string(turns_) +
                      " model turns, the limit set by max_turns.";
      }
    }
  }

  reply_.info["time"]["completed"] = now_ms();
  if (!usage_.empty()) reply_.info["tokens"] = usage_.tokens_json();
  if (usage_.cost) reply_.info["cost"] = *usage_.cost;
  std::optional<std::string> shown_problem = error_ ? error_ : limit_note_;
  // When several causes apply, one is stored: an error first, then an abort, then the turn limit.
  // An abort alone leaves shown_problem empty and adds no text to the thread.
  if (error_) {
    reply_.info["error"] = {{"type", "provider"}, {"message", *error_}};
  } else if (aborted()) {
    reply_.info["error"] = {{"type", "aborted"}, {"message", abort_reason()}};
  } else if (limit_note_) {
    reply_.info["error"] = {{"type", "limit"}, {"message", *limit_note_}};
  }
  if (shown_problem) {
    std::string shown = (any_text_ ? "\n\n" : "") + std::string("⚠ ") + *shown_problem;
    // Shown in the thread like the reply, but never sent back to a model as its own words.
    reply_.parts.push_back(
        {{"id", new_id("prt_")}, {"type", "text"}, {"text", shown}, {"synthetic", true}});
    if (!aborted() && !co_await sink_.failed(*shown_problem, shown)) abort(kClientGone);
    log::warn("agent", "reply failed", {{"session", session_.id}, {"error", *shown_problem}});
  }
  persist();

  // Joins the text parts as the stream did and leaves the warning out: the parts "A", a tool call
  // and "B" give "A\n\nB".
  for (const auto& part : reply_.parts) {
    if (part.value("type", "") != "text" || part.value("synthetic", false)) continue;
    if (!result.text.empty()) result.text += "\n\n";
    result.text += part.value("text", "");
  }
  result.tokens = reply_.info.value("tokens", json());
  result.cost = usage_.cost;
  result.error = reply_.info.value("error", json());
  result.workflow = workflow_;
  // The reply is stored: the session takes its next prompt even before the receiver has
  // read the end of this one.
  engine_.release(session_.id, this);
  co_await sink_.finished(result);
  co_return result;
}

}  // namespace sidecar::agent
