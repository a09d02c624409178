// One run of the engine (internal): the reply being built, the conversation sent to the
// model, the turn budget, and the controls another thread may use (abort). Everything but
// abort() runs on the run's coroutine.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/engine.hpp"
#include "agent/model_choice.hpp"
#include "agent/prompts.hpp"
#include "agent/turn.hpp"
#include "agent/workflow.hpp"

namespace sidecar::agent {

class Run {
 public:
  Run(Engine& engine, store::SessionRow session, RunRequest request, const Mode& mode, json config,
      EventSink& sink, const boost::asio::any_io_executor& executor);

  // Any thread.
  void abort(const std::string& reason);

  boost::asio::awaitable<RunResult> execute(json parts);

  // What the run's buffers came to: the history it read, the requests it sent and the
  // replies it received.
  std::size_t held_bytes() const { return held_bytes_; }

 private:
  enum class End { Answered, Aborted, Failed, TurnLimit };

  bool aborted();
  std::string abort_reason();

  // The tool loop: model turns until one answers without tool calls.
  boost::asio::awaitable<End> agent_loop(bool read_only);
  // One model turn; nullopt when it was aborted. `stream` sends its text to the reply.
  boost::asio::awaitable<std::optional<TurnStream::Outcome>> model_turn(
      const std::vector<providers::ChatMessage>& messages, const std::vector<ToolPtr>& tools,
      bool stream);
  boost::asio::awaitable<providers::ChatMessage> call_tool(const providers::ToolCall& call,
                                                           const std::vector<ToolPtr>& offered);
  // Waits until the run is aborted or the receiver has gone, keeping the link alive.
  boost::asio::awaitable<void> watch();
  boost::asio::awaitable<void> goal_workflow();
  boost::asio::awaitable<void> publish(const WorkflowState& state);

  std::vector<ToolPtr> offered_tools(bool read_only);
  boost::asio::awaitable<void> add_text(const std::string& piece);
  void start_text_part() { text_part_.reset(); }
  void persist();
  void fail(const std::string& message);

  Engine& engine_;
  store::SessionRow session_;
  RunRequest request_;
  const Mode& mode_;
  json config_;
  EventSink& sink_;
  std::vector<std::string> secrets_;
  ModelChoice choice_;
  Limits limits_;
  std::vector<std::string> system_;

  std::shared_ptr<Wake> wake_;
  std::mutex mutex_;
  std::optional<std::string> abort_reason_;
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  std::optional<providers::HttpStreamer::TransferId> transfer_;
  std::shared_ptr<TurnStream> turn_;  // the transfer's sink

  store::MessageRow reply_;
  std::optional<std::size_t> text_part_;  // the text part receiving the streamed pieces
  bool any_text_ = false;
  bool sign_in_renewed_ = false;  // at most once per run
  std::vector<providers::ChatMessage> conversation_;
  std::size_t held_bytes_ = 0;
  std::size_t newest_turn_ = 0;  // in conversation_: the turn of the prompt that started the run
  providers::Usage usage_;
  int turns_ = 0;
  std::optional<std::string> error_;       // the run failed
  std::optional<std::string> limit_note_;  // the reply stopped at the turn limit
  json workflow_;
};

}  // namespace sidecar::agent
