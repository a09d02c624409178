/*
 * Runs one message request through the engine and writes the run's events to the client as they
 * happen. stream_reply checks the body, fills a run request and hands the engine a sink that sends
 * each event as one JSON line. The event stream begins only when the engine calls started, so
 * anything wrong before that can still be answered with a plain HTTP status. From then on one flag
 * holds the result of the last write, and the sink hands it back to the engine after each line.
 */
#include "chat/stream_reply.hpp"

namespace sidecar::chat {

using http::HttpError;
using http::Status;
using http::asio::awaitable;
using json = nlohmann::json;

namespace {

// The blank line at the end closes an event in the event-stream format. Line breaks inside the
// text are escaped by dump, so they cannot end an event early. Invalid UTF-8 becomes the
// replacement character; the default handler would throw in the middle of a reply.
std::string sse_line(const json& payload) {
  return "data: " + payload.dump(-1, ' ', false, json::error_handler_t::replace) + "\n\n";
}

// The lines the stream carries:
//   {"type":"start","sessionID","messageID"}      once both messages are stored
//   {"delta":"…"}                                  each new piece of the reply's text
//   {"type":"tool","part":{…}}                     a tool part, at each change of its state
//   {"type":"workflow","workflow":{…}}             the goal workflow's status (auto)
//   {"type":"error","error","delta"}               the run failed; delta is the text shown
//   {"type":"done","messageID","tokens"?,"cost"?,"error"?}
// and ": keep-alive" comment lines after 10 seconds of silence.
class SseSink final : public agent::EventSink {
 public:
  explicit SseSink(http::StreamSink& stream) : stream_(stream) {}

  awaitable<bool> started(const agent::Started& info) override {
    open_ = co_await stream_.begin_event_stream();
    if (!open_) co_return false;
    json start = json::object();
    start["type"] = "start";
    start["sessionID"] = info.session_id;
    start["messageID"] = info.message_id;
    co_return co_await send(start);
  }
  awaitable<bool> text(const std::string& piece) override {
    json delta = json::object();
    delta["delta"] = piece;
    co_return co_await send(delta);
  }
  awaitable<bool> tool(const json& part) override {
    json line = json::object();
    line["type"] = "tool";
    line["part"] = part;
    co_return co_await send(line);
  }
  awaitable<bool> workflow(const json& status) override {
    json line = json::object();
    line["type"] = "workflow";
    line["workflow"] = status;
    co_return co_await send(line);
  }
  awaitable<bool> failed(const std::string& error, const std::string& shown) override {
    json line = json::object();
    line["type"] = "error";
    line["error"] = error;
    line["delta"] = shown;
    co_return co_await send(line);
  }
  awaitable<void> finished(const agent::RunResult& result) override {
    if (!open_) co_return;
    json done = json::object();
    done["type"] = "done";
    done["messageID"] = result.message_id;
    // Tokens, cost and error are left out when there is nothing to report, rather than sent as
    // null.
    if (!result.tokens.is_null()) done["tokens"] = result.tokens;
    if (result.cost) done["cost"] = *result.cost;
    if (!result.error.is_null()) done["error"] = result.error;
    // The stream is ended in order only after the done line went out; a failed write leaves nobody
    // to end it for.
    if (co_await send(done)) co_await stream_.finish();
  }
  awaitable<void> gone() override { co_await stream_.client_gone(); }
  awaitable<bool> idle() override {
    // A comment line: clients skip it, and a closed connection shows itself on the write.
    if (!open_) co_return false;
    std::string line = ": keep-alive\n\n";
    open_ = co_await stream_.send(std::move(line));
    co_return open_;
  }

 private:
  // Once a write fails, this and idle return false before touching the stream, so later events are
  // dropped without another attempt.
  awaitable<bool> send(const json& payload) {
    if (!open_) co_return false;
    std::string line = sse_line(payload);
    open_ = co_await stream_.send(std::move(line));
    co_return open_;
  }

  http::StreamSink& stream_;
  bool open_ = true;
};

}  // namespace

awaitable<http::Reply> stream_reply(http::Context& context, agent::Engine& engine) {
  json body = context.body();
  agent::RunRequest request;
  request.session_id = context.param("id");
  // Absent and null both leave request.mode as it was constructed. Only the type is checked here:
  // any string goes on to the engine.
  if (auto name = body.find("agent"); name != body.end() && !name->is_null()) {
    if (!name->is_string()) {
      throw HttpError{Status::bad_request,
                      "unknown agent: expected \"plan\", \"build\" or \"auto\""};
    }
    request.mode = name->get<std::string>();
  }
  request.model = body.value("model", json());
  // A missing member reads as null and so fails is_string: {"providerID":"a"} alone is refused,
  // while no model at all passes.
  if (!request.model.is_null() &&
      (!request.model.is_object() || !request.model.value("providerID", json()).is_string() ||
       !request.model.value("modelID", json()).is_string())) {
    throw HttpError{Status::bad_request, "model must be {providerID, modelID}"};
  }
  // Moved, not copied: a prompt may be many megabytes.
  if (auto parts = body.find("parts"); parts != body.end()) {
    request.parts = std::move(*parts);
  } else {
    request.parts = json::array();
  }

  // Lives in this coroutine's frame, so it stays valid for the whole awaited run.
  SseSink sink(context.stream);
  auto result = co_await engine.run(std::move(request), sink);
  // Answering with a status relies on the engine refusing before it calls started, since a status
  // cannot follow a stream that has begun.
  if (result.refused) {
    using Reason = agent::Refusal::Reason;
    Status status = result.refused->reason == Reason::NoSession  ? Status::not_found
                    : result.refused->reason == Reason::Busy     ? Status::conflict
                    : result.refused->reason == Reason::TooLarge ? Status::payload_too_large
                                                                 : Status::bad_request;
    throw HttpError{status, result.refused->message};
  }
  co_return http::Reply::stream_done();
}

}  // namespace sidecar::chat
