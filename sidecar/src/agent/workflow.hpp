// The goal workflow of "auto": the prompt is the goal; each iteration works through the
// phases plan, code, test, review, security and final, and an evaluator turn then decides
// whether the goal is met, blocked, failed, or worth another iteration. `max_iterations`
// and `max_turns` bound it; reaching either ends it blocked.
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace sidecar::agent {

inline constexpr std::array<std::string_view, 6> kPhases = {"plan",   "code",     "test",
                                                            "review", "security", "final"};

struct WorkflowState {
  std::string id;
  std::string session_id;
  std::string message_id;
  std::string phase = "plan";     // one of kPhases, or "done"
  std::string condition;          // the goal
  std::string status = "active";  // active, completed, blocked or failed
  std::string last_reason;
  int iterations = 0;
  int max_iterations = 0;
  int turn_count = 0;
  int max_turns = 0;
  std::int64_t created = 0;
  std::int64_t updated = 0;
};

// WorkflowStatus: {id, sessionID, messageID, phase, condition, status, iterations,
// max_iterations, turn_count, max_turns, last_reason?, time: {created, updated}}
nlohmann::json to_json(const WorkflowState& state);

// What the model is asked in a phase; `advice` is the evaluator's last reason.
std::string phase_instruction(std::string_view phase, const WorkflowState& state,
                              const std::string& advice);
std::string evaluator_instruction(const WorkflowState& state);

struct Verdict {
  std::string verdict;  // met, continue, blocked or failed
  std::string reason;
};
// The evaluator's answer: a JSON object {verdict, reason} somewhere in its text; anything
// else counts as "continue".
Verdict read_verdict(const std::string& text);

}  // namespace sidecar::agent
