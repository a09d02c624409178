/*
 * Runs one prompt from request to stored reply, streaming text to the client as server-sent
 * events. PromptService::prompt checks the request, claims the session, stores the user's message
 * and an empty reply, then starts the provider transfer. The transfer fills a shared Generation
 * from its own thread, and the prompt's loop empties it towards the client. An abort, a provider
 * error, a missing provider and a closed connection all end in the same closing steps, which save
 * whatever text arrived. A Generation's shared fields are guarded by its mutex, and the table of
 * running sessions by the service's own.
 */
#include "chat/prompt_service.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>

#include "app/log.hpp"
#include "chat/agents.hpp"
#include "chat/history.hpp"
#include "providers/chat.hpp"
#include "store/ids.hpp"

namespace sidecar::chat {

using http::HttpError;
using http::Status;
using http::asio::awaitable;
using json = nlohmann::json;
namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr auto kHeartbeat = 10s;
constexpr std::size_t kErrorBodyLimit = 64 * 1024;
// 16 << 20 is 16,777,216 bytes (16 MiB), counted over the decoded reply text, not the raw stream.
constexpr std::size_t kReplyLimit = 16 << 20;

std::string sse_line(const json& payload) {
  // dump without indentation escapes line breaks, so the payload stays on one data line, and the
  // blank line ends the event. The replace handler substitutes invalid UTF-8, where the default
  // would throw in the middle of a stream.
  return "data: " + payload.dump(-1, ' ', false, json::error_handler_t::replace) + "\n\n";
}

// The ids may be filled in although error is set, so the stored messages still show which provider
// and model were asked for.
struct Choice {
  std::optional<providers::ProviderSettings> provider;
  std::string provider_id;
  std::string model_id;
  std::string error;  // set when no usable provider and model could be chosen
};

constexpr const char* kNoProvider =
    "no provider connected: add an API key (or the base URL of your own server) under "
    "Settings → Providers, then send the prompt again.";

// The request's model comes first, then the configuration's "model", then the first usable
// provider in the order of provider_defs. Failures are returned in error rather than thrown,
// because prompt saves them and shows them in the thread.
Choice choose_model(const json& config, const json& requested) {
  Choice choice;
  if (requested.is_object()) {
    choice.provider_id = requested.value("providerID", "");
    choice.model_id = requested.value("modelID", "");
  } else if (auto preset = config.find("model"); preset != config.end() && preset->is_string()) {
    std::string text = preset->get<std::string>();
    // Only the first slash separates, so "a/b/c" means provider "a" and model "b/c". A preset
    // without a slash is ignored, and the choice falls to the first usable provider.
    auto slash = text.find('/');
    if (slash != std::string::npos) {
      choice.provider_id = text.substr(0, slash);
      choice.model_id = text.substr(slash + 1);
    }
  }
  if (choice.provider_id.empty()) {
    for (const auto& def : providers::provider_defs()) {
      if (auto usable = providers::usable_provider(config, def)) {
        choice.provider = usable;
        choice.provider_id = def.id;
        break;
      }
    }
    if (!choice.provider) {
      choice.error = kNoProvider;
      return choice;
    }
  } else {
    const auto* def = providers::find_provider(choice.provider_id);
    if (!def) {
      choice.error = "unknown provider \"" + choice.provider_id +
                     "\": choose one of the providers under Settings → Providers.";
      return choice;
    }
    choice.provider = providers::usable_provider(config, *def);
    if (!choice.provider) {
      choice.error =
          std::string("no provider connected: ") + def->name +
          " has no API key yet. Add it under Settings → Providers, then send the prompt again.";
      return choice;
    }
  }
  // The provider is set by now, since the branches above return otherwise. Without a named model,
  // the first of the provider's list is taken.
  if (choice.model_id.empty()) {
    auto models = providers::provider_models(config, *choice.provider->def);
    if (models.empty()) {
      choice.error = "no model chosen for " + choice.provider->def->name +
                     ": pick a model in the composer, then send the prompt again.";
      return choice;
    }
    choice.model_id = models.front().first;
  }
  return choice;
}

}  // namespace

// The state one streaming reply shares between the provider transfer (the curl worker
// thread) and the client's connection (its strand).
class Generation final : public providers::TransferSink {
 public:
  using Wake = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

  // The channel has room for a single wake, which is enough because a wake carries no data: the
  // receiver reads the shared state afresh.
  Generation(const asio::any_io_executor& executor, providers::Protocol protocol)
      : wake(executor, 1), decoder_(providers::make_decoder(protocol)) {}

  void on_data(long status, std::string_view bytes) override {
    {
      std::lock_guard lock(mutex);
      // The body of a non-2xx answer is an error description, not a reply stream, so it bypasses
      // the decoder and is kept for on_finished to turn into a message.
      if (status < 200 || status >= 300) {
        if (error_body_.size() < kErrorBodyLimit)
          error_body_.append(bytes.substr(0, kErrorBodyLimit));
        return;
      }
      for (const auto& event : splitter_.feed(bytes)) {
        std::string text;
        decoder_->on_event(event, text);
        if (text.empty()) continue;
        if (full.size() + text.size() > kReplyLimit) {
          if (!error) error = "the reply is larger than the sidecar keeps";
          continue;
        }
        // The same text goes to both: the prompt's loop empties pending as it sends, while full
        // keeps the whole reply for storage.
        pending += text;
        full += text;
      }
    }
    // Called after the lock is gone, so the woken coroutine does not run straight into a held
    // mutex.
    notify();
  }

  // The first cause found is the one reported: an error set earlier, then a bad HTTP status, then
  // a broken transport, then an error inside the stream. A cancelled transfer adds none, since the
  // abort reason already explains its end.
  void on_finished(long status, const std::string& transport_error, bool cancelled) override {
    {
      std::lock_guard lock(mutex);
      finished = true;
      usage = decoder_->usage;
      if (!cancelled && !error) {
        // Status 0 is let through to the transport check, as there is no HTTP answer to describe.
        if (status != 0 && (status < 200 || status >= 300)) {
          error = providers::provider_error_message(status, error_body_);
        } else if (!transport_error.empty()) {
          error =
              (full.empty() ? "cannot reach the provider: " : "the provider connection broke: ") +
              transport_error;
        } else if (decoder_->error) {
          error = "the provider reported an error: " + *decoder_->error;
        }
      }
    }
    notify();
  }

  // When a wake is already waiting, try_send fails and the new one is dropped. Nothing is lost,
  // because the pending wake leads to a look at all the state changed so far.
  void notify() { wake.try_send(boost::system::error_code{}); }

  std::mutex mutex;
  std::string pending;  // received, not yet sent to the client
  std::string full;     // the whole reply so far
  providers::Usage usage;
  std::optional<std::string> error;
  std::optional<std::string> abort_reason;
  bool finished = false;
  // Set by prompt once the transfer has started; abort reads it under the same mutex to know
  // whether there is something to cancel.
  std::optional<providers::HttpStreamer::TransferId> transfer;
  Wake wake;

 private:
  std::unique_ptr<providers::ReplyDecoder> decoder_;
  providers::SseSplitter splitter_;
  std::string error_body_;
};

// emplace leaves an existing entry untouched, so a null result means that a reply is running for
// this session. Check and insertion share one lock, so two simultaneous prompts cannot both
// succeed.
std::shared_ptr<Generation> PromptService::claim(const std::string& session_id,
                                                 std::shared_ptr<Generation> generation) {
  std::lock_guard lock(mutex_);
  auto [it, inserted] = running_.emplace(session_id, generation);
  return inserted ? generation : nullptr;
}

void PromptService::release(const std::string& session_id) {
  std::lock_guard lock(mutex_);
  running_.erase(session_id);
}

// Ends the session's running reply early, and returns false when there is none. The shared pointer
// is copied out so that the Generation outlives its table entry, and the two mutexes are taken one
// after the other, never nested.
bool PromptService::abort(const std::string& session_id) {
  std::shared_ptr<Generation> generation;
  {
    std::lock_guard lock(mutex_);
    auto found = running_.find(session_id);
    if (found == running_.end()) return false;
    generation = found->second;
  }
  std::optional<providers::HttpStreamer::TransferId> transfer;
  {
    std::lock_guard lock(generation->mutex);
    // The first reason stays, so a repeated abort or an earlier disconnect is not overwritten.
    if (!generation->abort_reason) generation->abort_reason = "Aborted by the user";
    transfer = generation->transfer;
  }
  // Runs with both locks released, so the streamer's work cannot block on them. Without a transfer
  // yet, the reason set above is what keeps prompt from starting one.
  if (transfer) streamer_.cancel(*transfer);
  generation->notify();
  return true;
}

awaitable<http::Reply> PromptService::prompt(http::Context& context) {
  const std::string& session_id = context.param("id");
  auto session = repository_.session(session_id);
  if (!session) throw HttpError{Status::not_found, "Session not found: " + session_id};
  json body = context.body();

  const AgentDef* agent = &default_agent();
  if (auto name = body.find("agent"); name != body.end() && !name->is_null()) {
    // The lookup assigns agent inside the condition, so an unknown name leaves it null and throws
    // at once. A missing or null name keeps the default agent.
    if (!name->is_string() || !(agent = find_agent(name->get<std::string>()))) {
      throw HttpError{Status::bad_request,
                      "unknown agent: expected \"plan\", \"build\" or \"auto\""};
    }
  }
  json requested_model = body.value("model", json());
  if (!requested_model.is_null() &&
      (!requested_model.is_object() || !requested_model.value("providerID", json()).is_string() ||
       !requested_model.value("modelID", json()).is_string())) {
    throw HttpError{Status::bad_request, "model must be {providerID, modelID}"};
  }
  json parts = prompt_parts(body.value("parts", json::array()));
  if (parts.empty())
    throw HttpError{Status::bad_request, "The prompt has no text and no attachments"};

  // A failed choice does not end the request here: the prompt is still stored, and the reason
  // becomes the reply's error.
  Choice choice = choose_model(repository_.config(), requested_model);
  auto executor = co_await asio::this_coro::executor;
  // Without a provider no transfer starts, so the fallback protocol merely gives the Generation a
  // decoder to hold.
  auto protocol =
      choice.provider ? choice.provider->def->protocol : providers::Protocol::OpenAiChat;
  // Claimed after the request's checks and before anything is stored, so a rejected or conflicting
  // prompt leaves no messages behind.
  auto generation = claim(session_id, std::make_shared<Generation>(executor, protocol));
  if (!generation)
    throw HttpError{Status::conflict, "A reply is already streaming for this session"};
  // However the reply ends (a storage failure included), the session is free again and no
  // provider request outlives it.
  struct Release {
    PromptService* service;
    std::string id;
    std::shared_ptr<Generation> generation;
    ~Release() {
      std::optional<providers::HttpStreamer::TransferId> transfer;
      {
        std::lock_guard lock(generation->mutex);
        if (!generation->finished) transfer = generation->transfer;
      }
      if (transfer) service->streamer_.cancel(*transfer);
      // The session is freed after the cancel, so the next prompt cannot claim it while this one's
      // transfer is still waiting to be cancelled.
      service->release(id);
    }
  } release_on_exit{this, session_id, generation};

  std::int64_t created = now_ms();
  auto model_fields = [&](json& info) {
    info["agent"] = agent->name;
    if (!choice.provider_id.empty()) info["providerID"] = choice.provider_id;
    if (!choice.model_id.empty()) info["modelID"] = choice.model_id;
    if (!choice.provider_id.empty() && !choice.model_id.empty()) {
      info["model"] = {{"providerID", choice.provider_id}, {"modelID", choice.model_id}};
    }
  };
  store::MessageRow user{new_id("msg_"), session_id, "user", json::object(), parts};
  user.info = {{"id", user.id},
               {"sessionID", session_id},
               {"role", "user"},
               {"time", {{"created", created}}}};
  model_fields(user.info);
  // Read before the new message is stored and then extended by hand, so the prompt appears once
  // and the empty reply added below stays out of the request.
  auto history = repository_.messages(session_id);
  repository_.add_message(user);
  history.push_back(user);

  store::MessageRow reply{new_id("msg_"), session_id, "assistant", json::object(), json::array()};
  reply.info = {{"id", reply.id},
                {"sessionID", session_id},
                {"role", "assistant"},
                {"parentID", user.id},
                {"time", {{"created", now_ms()}}}};
  model_fields(reply.info);
  // Stored empty now and completed by update_message at the end, so the reply's id that the start
  // event names already exists in storage.
  repository_.add_message(reply);

  bool client_open = co_await context.stream.begin_event_stream();
  if (client_open) {
    json start = json::object();
    start["type"] = "start";
    start["sessionID"] = session_id;
    start["messageID"] = reply.id;
    std::string line = sse_line(start);
    client_open = co_await context.stream.send(std::move(line));
  }

  if (!choice.error.empty()) {
    std::lock_guard lock(generation->mutex);
    generation->error = choice.error;
    // Marking the generation finished makes the loop below end on its first pass, and the common
    // closing steps store and send the error.
    generation->finished = true;
  } else if (client_open) {
    providers::ChatRequest request{
        *choice.provider, choice.model_id,
        system_prompt(*agent, session->directory, knowledge_prompt(repository_.knowledge())),
        conversation(history)};
    // Held across both the abort check and start, so an abort either comes first and is seen here
    // or comes later and finds the transfer's id. The mutex is not recursive, so start must not
    // call back into the sink on this thread.
    std::lock_guard lock(generation->mutex);
    // An abort that came before the transfer started leaves nothing to send.
    if (!generation->abort_reason) {
      generation->transfer = streamer_.start(providers::build_call(request), generation);
    }
  }
  log::info(
      "chat", "prompt",
      {{"session", session_id}, {"provider", choice.provider_id}, {"model", choice.model_id}});

  asio::steady_timer heartbeat(executor);
  for (;;) {
    std::string chunk;
    bool done = false;
    {
      std::lock_guard lock(generation->mutex);
      // The text and the end flag are read under one lock. If the transfer has finished, this
      // chunk holds its last text; it is sent first, and the next pass finds nothing pending and
      // leaves the loop.
      chunk.swap(generation->pending);
      done = generation->finished || generation->abort_reason.has_value();
    }
    if (!client_open) {
      std::lock_guard lock(generation->mutex);
      if (!generation->abort_reason) generation->abort_reason = "The client closed the connection";
      done = true;
    } else if (!chunk.empty()) {
      json delta = json::object();
      delta["delta"] = std::move(chunk);
      std::string line = sse_line(delta);
      client_open = co_await context.stream.send(std::move(line));
      continue;  // look again before waiting: more may have come meanwhile
    }
    if (done) break;
    // The deadline is set anew before each wait, so the keep-alive is sent after a quiet spell of
    // that length, not at fixed times.
    heartbeat.expires_after(kHeartbeat);
    // Whichever comes first ends the wait and cancels the other two. The index tells which one it
    // was: 0 for a wake, 1 for the heartbeat, 2 for a client that has gone.
    auto woke = co_await (generation->wake.async_receive(kTuple) || heartbeat.async_wait(kTuple) ||
                          context.stream.client_gone());
    if (woke.index() == 2) {
      // The loop goes round once more, where the abort reason is recorded under the lock.
      client_open = false;
    } else if (woke.index() == 1 && client_open) {
      // A comment line: clients skip it, and a closed connection shows itself on the write.
      std::string line = ": keep-alive\n\n";
      client_open = co_await context.stream.send(std::move(line));
    }
  }

  std::optional<providers::HttpStreamer::TransferId> transfer;
  std::string text;
  providers::Usage usage;
  std::optional<std::string> error;
  std::optional<std::string> aborted;
  {
    std::lock_guard lock(generation->mutex);
    // After an abort or a disconnect the transfer may still be delivering, so the results are
    // copied under the lock and the cancel follows outside it. Text arriving after this copy is
    // not stored.
    if (!generation->finished) transfer = generation->transfer;
    text = generation->full;
    usage = generation->usage;
    error = generation->error;
    aborted = generation->abort_reason;
  }
  if (transfer) streamer_.cancel(*transfer);

  json stored_parts = json::array();
  // Partial text is kept after an abort or error too, so the user does not lose what was already
  // shown.
  if (!text.empty())
    stored_parts.push_back({{"id", new_id("prt_")}, {"type", "text"}, {"text", text}});
  reply.info["time"]["completed"] = now_ms();
  if (!usage.empty()) reply.info["tokens"] = usage.tokens_json();
  if (usage.cost) reply.info["cost"] = *usage.cost;
  json done_line = {{"type", "done"}, {"messageID", reply.id}};
  // A real error outranks an abort. A plain abort is recorded in the info alone and adds no text
  // to the thread.
  if (aborted && !error) {
    reply.info["error"] = {{"type", "aborted"}, {"message", *aborted}};
  } else if (error) {
    reply.info["error"] = {{"type", "provider"}, {"message", *error}};
    // The blank line sets the warning apart from partial text; with no text before it, the part
    // starts with the sign itself.
    std::string shown = (text.empty() ? "" : "\n\n") + std::string("⚠ ") + *error;
    // Shown in the thread like the reply, but never sent back to a model as its own words.
    stored_parts.push_back(
        {{"id", new_id("prt_")}, {"type", "text"}, {"text", shown}, {"synthetic", true}});
    if (client_open) {
      json failure = json::object();
      failure["type"] = "error";
      failure["error"] = *error;
      // The same text as in the stored part, so a client that appends deltas shows what a later
      // reload would show.
      failure["delta"] = shown;
      std::string line = sse_line(failure);
      client_open = co_await context.stream.send(std::move(line));
    }
    log::warn("chat", "reply failed", {{"session", session_id}, {"provider", choice.provider_id}});
  }
  reply.parts = std::move(stored_parts);
  // Saved before the done event goes out, so a client that reloads on that event finds the
  // completed reply. It runs for a closed connection as well.
  repository_.update_message(reply);
  if (reply.info.contains("tokens")) done_line["tokens"] = reply.info["tokens"];
  if (reply.info.contains("cost")) done_line["cost"] = reply.info["cost"];
  if (reply.info.contains("error")) done_line["error"] = reply.info["error"];
  if (client_open) {
    std::string line = sse_line(done_line);
    client_open = co_await context.stream.send(std::move(line));
    co_await context.stream.finish();
  }
  co_return http::Reply::stream_done();
}

}  // namespace sidecar::chat
