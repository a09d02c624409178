// The goal workflow as a run drives it: phases as announced user turns, the evaluator as a
// turn without tools whose answer is not part of the reply.
#include "agent/conversation.hpp"
#include "agent/run.hpp"
#include "store/ids.hpp"

namespace sidecar::agent {

using boost::asio::awaitable;

// Stamps a copy, so the caller's state keeps its old `updated`. The state is saved before it is
// sent, so the store has it even when the client is gone; a failed send aborts the run.
awaitable<void> Run::publish(const WorkflowState& state) {
  WorkflowState saved = state;
  saved.updated = now_ms();
  workflow_ = to_json(saved);
  engine_.repository_.save_workflow(saved.id, saved.session_id, workflow_);
  if (!co_await sink_.workflow(workflow_)) abort("The client closed the connection");
}

// Runs whole iterations until one ends the workflow. Each passes through the phases, then the
// evaluator if no phase ended early, then turns the result into a status; only a "continue"
// verdict with iterations left loops again.
awaitable<void> Run::goal_workflow() {
  WorkflowState state;
  state.id = new_id("wf_");
  state.session_id = session_.id;
  state.message_id = reply_.id;
  // Must run before the phases add their own user turns to the conversation, or the last user turn
  // would be an instruction and not the goal.
  for (const auto& message : conversation_) {
    if (message.role != "user") continue;
    // The goal is the prompt just sent: the last user turn.
    state.condition.clear();
    for (const auto& piece : message.content) {
      if (piece.kind != providers::ChatContent::Kind::Text) continue;
      if (!state.condition.empty()) state.condition += "\n";
      state.condition += piece.text;
    }
  }
  state.max_iterations = limits_.max_iterations;
  state.max_turns = limits_.max_turns;
  state.created = now_ms();

  // Expressions inside co_await hold no temporaries (the coroutine rule, docs/ARCHITECTURE.md).
  std::string advice;
  std::vector<ToolPtr> no_tools;
  for (int iteration = 1;; ++iteration) {
    state.iterations = iteration;
    End end = End::Answered;
    for (std::string_view phase : kPhases) {
      state.phase = std::string(phase);
      state.turn_count = turns_;
      co_await publish(state);
      // The instruction stays in the conversation, so later phases and the evaluator see it along
      // with the work done under it.
      add_user_text(conversation_, phase_instruction(phase, state, advice));
      start_text_part();
      bool read_only = phase == "plan";
      end = co_await agent_loop(read_only);
      if (end != End::Answered) break;
    }
    std::optional<Verdict> verdict;
    // The evaluator needs a turn of its own. With max_turns 20 and turns_ at 20 after the final
    // phase, it is not asked and the workflow ends blocked.
    if (end == End::Answered && turns_ >= limits_.max_turns) end = End::TurnLimit;
    if (end == End::Answered) {
      // The question goes into a copy, so that neither it nor the verdict shows up in the next
      // iteration's conversation.
      auto asked = conversation_;
      add_user_text(asked, evaluator_instruction(state));
      auto outcome = co_await model_turn(asked, no_tools, false);
      if (!outcome) {
        end = End::Aborted;
      } else if (outcome->error) {
        fail(*outcome->error);
        end = End::Failed;
      } else {
        verdict = read_verdict(outcome->text);
      }
    }
    state.turn_count = turns_;
    switch (end) {
      case End::Answered:
        break;
      case End::Aborted:
        state.status = "failed";
        state.last_reason = "Stopped: " + abort_reason();
        break;
      case End::Failed:
        state.status = "failed";
        state.last_reason = error_.value_or("the run failed");
        break;
      case End::TurnLimit:
        state.status = "blocked";
        state.last_reason = "Turn limit reached: " + std::to_string(turns_) + " of " +
                            std::to_string(limits_.max_turns) + " turns.";
        break;
    }
    // A verdict is there only when the phases and the evaluator all came through; otherwise the
    // switch above has set the final status. Only "met" moves the phase to "done".
    if (verdict) {
      state.last_reason = verdict->reason;
      if (verdict->verdict == "met") {
        state.phase = "done";
        state.status = "completed";
      } else if (verdict->verdict == "blocked" || verdict->verdict == "failed") {
        state.status = verdict->verdict;
      } else if (iteration >= limits_.max_iterations) {
        // With max_iterations 3, "continue" loops after iterations 1 and 2 and ends the workflow
        // as blocked after 3.
        state.status = "blocked";
        state.last_reason = "Iteration limit reached: " + std::to_string(iteration) + " of " +
                            std::to_string(limits_.max_iterations) + ". " + verdict->reason;
      } else {
        // No publish is needed here: the next iteration publishes at its plan phase, with this
        // reason in last_reason.
        advice = verdict->reason;
        continue;
      }
    }
    co_await publish(state);
    co_return;
  }
}

}  // namespace sidecar::agent
