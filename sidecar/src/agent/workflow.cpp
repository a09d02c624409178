/*
 * Holds the parts of the goal workflow that need no I/O: the state as JSON, the prompts for phases
 * and evaluator, and the reading of the evaluator's answer. The run sends phase_instruction for
 * each phase, then evaluator_instruction, and passes the reply to read_verdict. The reason of a
 * "continue" verdict comes back as the advice in the next plan prompt. The words the evaluator is
 * told to use must match those read_verdict accepts.
 */
#include "agent/workflow.hpp"

#include <algorithm>

namespace sidecar::agent {

using json = nlohmann::json;

json to_json(const WorkflowState& state) {
  json out = {{"id", state.id},
              {"sessionID", state.session_id},
              {"messageID", state.message_id},
              {"phase", state.phase},
              {"condition", state.condition},
              {"status", state.status},
              {"iterations", state.iterations},
              {"max_iterations", state.max_iterations},
              {"turn_count", state.turn_count},
              {"max_turns", state.max_turns},
              {"time", {{"created", state.created}, {"updated", state.updated}}}};
  // The key is left out, not sent empty, until there is a reason to tell.
  if (!state.last_reason.empty()) out["last_reason"] = state.last_reason;
  return out;
}

std::string phase_instruction(std::string_view phase, const WorkflowState& state,
                              const std::string& advice) {
  std::string head = "Phase " + std::string(phase) + " (iteration " +
                     std::to_string(state.iterations) + " of " +
                     std::to_string(state.max_iterations) + "). ";
  if (phase == "plan") {
    std::string out = head + "Goal: " + state.condition +
                      "\n\nStudy the project with the reading tools and write a short, numbered "
                      "plan to reach the goal. Change nothing yet.";
    // Of all the phases, only plan passes the advice on, so the new plan is what carries it into
    // the rest of the iteration. It is empty in the first iteration.
    if (!advice.empty()) out += "\n\nThe last evaluation said: " + advice;
    return out;
  }
  if (phase == "code") return head + "Carry out the plan: make the changes with the tools.";
  if (phase == "test") {
    return head +
           "Check the changes: run the project's tests or other fitting checks, and fix what "
           "fails.";
  }
  if (phase == "review") {
    return head + "Review the changes for correctness and clarity, and fix what needs it.";
  }
  if (phase == "security") {
    return head +
           "Check the changes for security problems (unsafe handling of input, paths or "
           "commands, secrets, permissions) and fix what you find.";
  }
  // Reached by "final", and by any phase name not matched above.
  return head + "Summarise for the user what was done and where the goal stands.";
}

std::string evaluator_instruction(const WorkflowState& state) {
  return "You are the evaluator of this goal workflow. Goal: " + state.condition +
         "\n\nJudge from the work above whether the goal is reached. Answer with one JSON "
         "object and nothing else: {\"verdict\": \"met\" | \"continue\" | \"blocked\" | "
         "\"failed\", \"reason\": \"one sentence\"}. \"met\": the goal is reached; "
         "\"continue\": another iteration can reach it; \"blocked\": it needs the user; "
         "\"failed\": it cannot be reached.";
}

// Tries each "{" as the start of an object and, for each, every "}" from the last one backwards.
// With "Done {x} {"verdict":"Met"}" both spans from the first brace fail to parse; the second
// brace then gives an object, and "Met" is lowered to "met".
Verdict read_verdict(const std::string& text) {
  Verdict fallback{"continue", "The evaluator gave no verdict."};
  for (std::size_t open = text.find('{'); open != std::string::npos;
       open = text.find('{', open + 1)) {
    for (std::size_t close = text.rfind('}'); close != std::string::npos && close > open;
         close = close == 0 ? std::string::npos : text.rfind('}', close - 1)) {
      // With exceptions off, bad JSON gives a discarded value, which is no object, so the next
      // shorter span is tried.
      json parsed = json::parse(text.substr(open, close - open + 1), nullptr, false);
      if (!parsed.is_object()) continue;
      auto verdict = parsed.value("verdict", json());
      // A whole object without a usable verdict ends the work on this "{"; the search moves to the
      // next one, which may be an object nested inside.
      if (!verdict.is_string()) break;
      std::string word = verdict.get<std::string>();
      std::transform(word.begin(), word.end(), word.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      if (word != "met" && word != "continue" && word != "blocked" && word != "failed") break;
      auto reason = parsed.value("reason", json());
      return Verdict{word, reason.is_string() ? reason.get<std::string>() : std::string()};
    }
  }
  return fallback;
}

}  // namespace sidecar::agent
