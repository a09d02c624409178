// The agent engine: runs a prompt in a session as a loop of model turns and tool calls over
// either provider protocol, in one of the modes "plan" (reading tools), "build" (all tools)
// or "auto" (the goal workflow). The HTTP stream is one EventSink of it; agent tasks and the
// Telegram bridge are others.
#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/events.hpp"
#include "agent/tool.hpp"
#include "providers/http_stream.hpp"
#include "providers/model_discovery.hpp"
#include "store/repository.hpp"

namespace sidecar::agent {

class Run;

class Engine {
 public:
  // Closes workflows that an earlier process left active.
  // `discovery` names the model of a run that asks for none.
  Engine(store::Repository& repository, providers::HttpStreamer& streamer,
         providers::ModelDiscovery& discovery);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Adds a source of tools (the built-in ones are there from the start); its tools join the
  // tool set of every later model turn. A name already taken keeps its first tool.
  void add_tools(std::shared_ptr<ToolSource> source);

  // Runs `request` to its end: stores the prompt and the reply (both before the sink hears
  // `started`), and tells `sink` what happens. One run per session at a time.
  boost::asio::awaitable<RunResult> run(RunRequest request, EventSink& sink);

  // Stops the session's run, its provider request and its running command; the partial
  // reply is kept. True when a run was going.
  bool abort(const std::string& session_id);

  // Stops every run once the event loop has stopped and before it is destroyed: their provider
  // requests, commands and tool work end. What is left of them goes with the event loop, and
  // from now on nothing wakes it.
  void stop_all();

  // The session's latest goal workflow as WorkflowStatus, while and after it runs.
  std::optional<json> workflow(const std::string& session_id);

  // Every tool on offer now, the built-in ones first.
  std::vector<ToolPtr> tools();

  // Renews a provider's OAuth sign-in at once; true when a new access token is in place. A
  // turn that a provider refuses with 401 while signed in asks it once, then tries again.
  using SignInRenewal = std::function<boost::asio::awaitable<bool>(std::string provider_id)>;
  void set_sign_in_renewal(SignInRenewal renewal) { renew_sign_in_ = std::move(renewal); }

 private:
  friend class Run;
  SignInRenewal renew_sign_in_;
  // The work of run(); `held` is what the prompt and the run's buffers came to.
  boost::asio::awaitable<RunResult> do_run(RunRequest request, EventSink& sink, std::size_t& held);
  // Frees the session for its next run, when `run` is the one holding it.
  void release(const std::string& session_id, const Run* run);
  store::Repository& repository_;
  providers::HttpStreamer& streamer_;
  providers::ModelDiscovery& discovery_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<ToolSource>> sources_;
  std::map<std::string, std::shared_ptr<Run>> running_;
  std::atomic<bool> stopped_{false};
};

}  // namespace sidecar::agent
