#include "agent/engine.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <ostream>
#include <set>
#include <streambuf>

#include "agent/conversation.hpp"
#include "agent/run.hpp"
#include "app/memory.hpp"

namespace sidecar::agent {

namespace asio = boost::asio;

namespace {

constexpr std::int64_t kMessageLimit = 16 << 20;
constexpr std::int64_t kSessionLimit = 64 << 20;

// The length of value.dump(), counted as it is written instead of kept.
std::int64_t dumped_size(const json& value) {
  struct Counter : std::streambuf {
    std::int64_t count = 0;
    std::streamsize xsputn(const char*, std::streamsize n) override {
      count += n;
      return n;
    }
    int_type overflow(int_type c) override {
      if (!traits_type::eq_int_type(c, traits_type::eof())) ++count;
      return traits_type::not_eof(c);
    }
  } counter;
  std::ostream out(&counter);
  out << value;
  return counter.count;
}

}  // namespace

asio::awaitable<void> EventSink::gone() {
  asio::steady_timer never(co_await asio::this_coro::executor,
                           asio::steady_timer::time_point::max());
  // Ends only when the race it is part of cancels it.
  co_await never.async_wait(asio::as_tuple(asio::use_awaitable));
}

Engine::Engine(store::Repository& repository, providers::HttpStreamer& streamer,
               providers::ModelDiscovery& discovery)
    : repository_(repository), streamer_(streamer), discovery_(discovery) {
  sources_.push_back(builtin_tools());
  repository_.close_interrupted_workflows();
}

Engine::~Engine() = default;

void Engine::add_tools(std::shared_ptr<ToolSource> source) {
  std::lock_guard lock(mutex_);
  sources_.push_back(std::move(source));
}

std::vector<ToolPtr> Engine::tools() {
  std::vector<std::shared_ptr<ToolSource>> sources;
  {
    std::lock_guard lock(mutex_);
    sources = sources_;
  }
  std::vector<ToolPtr> out;
  std::set<std::string> names;
  for (const auto& source : sources) {
    for (auto& tool : source->tools()) {
      if (tool && names.insert(tool->name()).second) out.push_back(std::move(tool));
    }
  }
  return out;
}

bool Engine::abort(const std::string& session_id) {
  std::shared_ptr<Run> run;
  {
    std::lock_guard lock(mutex_);
    auto found = running_.find(session_id);
    if (found == running_.end()) return false;
    run = found->second;
  }
  run->abort("Aborted by the user");
  return true;
}

void Engine::stop_all() {
  std::vector<std::shared_ptr<Run>> runs;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, run] : running_) runs.push_back(run);
  }
  for (const auto& run : runs) run->abort("The sidecar is stopping");
  stopped_ = true;
}

void Engine::release(const std::string& session_id, const Run* run) {
  std::lock_guard lock(mutex_);
  auto found = running_.find(session_id);
  if (found != running_.end() && found->second.get() == run) running_.erase(found);
}

std::optional<json> Engine::workflow(const std::string& session_id) {
  return repository_.latest_workflow(session_id);
}

asio::awaitable<RunResult> Engine::run(RunRequest request, EventSink& sink) {
  std::size_t held = 0;
  auto result = co_await do_run(std::move(request), sink, held);
  // The run and what it held are gone by now: the prompt, the history, the reply.
  memory::give_back_after(held);
  co_return result;
}

asio::awaitable<RunResult> Engine::do_run(RunRequest request, EventSink& sink, std::size_t& held) {
  auto refuse = [](Refusal::Reason reason, std::string message) {
    RunResult result;
    result.refused = Refusal{reason, std::move(message)};
    return result;
  };
  auto session = repository_.session(request.session_id);
  if (!session) {
    co_return refuse(Refusal::Reason::NoSession, "Session not found: " + request.session_id);
  }
  const Mode* mode = find_mode(request.mode);
  if (!mode) {
    co_return refuse(Refusal::Reason::BadRequest,
                     "unknown agent: expected \"plan\", \"build\" or \"auto\"");
  }
  auto parts = prompt_parts(std::move(request.parts));
  if (auto* error = std::get_if<std::string>(&parts)) {
    co_return refuse(Refusal::Reason::BadRequest, *error);
  }
  if (std::get<json>(parts).empty()) {
    co_return refuse(Refusal::Reason::BadRequest, "The prompt has no text and no attachments");
  }
  // The stored size of the prompt, which its parts are nearly all of.
  std::int64_t prompt_bytes = dumped_size(std::get<json>(parts));
  held = static_cast<std::size_t>(prompt_bytes);
  if (prompt_bytes > kMessageLimit) {
    co_return refuse(Refusal::Reason::TooLarge,
                     "The message is too large: a message may hold at most 16 MiB");
  }
  if (repository_.session_bytes(session->id) + prompt_bytes > kSessionLimit) {
    co_return refuse(Refusal::Reason::TooLarge,
                     "The session is too large: its messages may hold at most 64 MiB in all; "
                     "start a new session to go on");
  }

  // A session made without a title is named after its first prompt; a title given is kept.
  if (session->title == store::kUntitledSession && repository_.session_bytes(session->id) == 0) {
    if (auto title = title_from_prompt(std::get<json>(parts))) {
      store::SessionChange change;
      change.title = *title;
      if (auto renamed = repository_.update_session(session->id, change)) session = renamed;
    }
  }

  auto executor = co_await asio::this_coro::executor;
  std::string session_id = session->id;
  auto run = std::make_shared<Run>(*this, std::move(*session), std::move(request), *mode,
                                   repository_.config(), sink, executor);
  {
    std::lock_guard lock(mutex_);
    if (!running_.emplace(session_id, run).second) {
      co_return refuse(Refusal::Reason::Busy, "A reply is already streaming for this session");
    }
  }
  // However the run ends (a storage failure included), the session is free again and no
  // provider request outlives it.
  struct Release {
    Engine* engine;
    std::string id;
    std::shared_ptr<Run> run;
    ~Release() {
      // Once the engine has stopped, this runs while the event loop is destroyed, and waking
      // the run would reach its channel's waiters, gone with it.
      if (!engine->stopped_) run->abort("The run ended");
      engine->release(id, run.get());
    }
  } release{this, session_id, run};
  auto result = co_await run->execute(std::move(std::get<json>(parts)));
  held += run->held_bytes();
  co_return result;
}

}  // namespace sidecar::agent
