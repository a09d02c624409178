/*
 * Builds the texts that steer a model and reads the limits of a run from the configuration. The
 * modes are one fixed table, which find_mode searches and modes_json turns into JSON.
 * system_prompt joins the character's text with a ranked, size-limited extract of the stored
 * knowledge, while working_context separately describes the mode, the tools and the project
 * directory.
 */
#include "agent/prompts.hpp"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "chat/characters.hpp"

namespace sidecar::agent {
namespace {

using json = nlohmann::json;

constexpr int kLimitCeiling = 1000;
// The memory's share of every request's system prompt: the entries that matter most, so that
// a large memory neither costs every turn tens of kB nor crowds the conversation out.
constexpr std::size_t kKnowledgeBudget = 4096;

// Falls back when the member is missing, not a number or below 1, and drops fractions: 0.5 gives
// the fallback, 2.9 gives 2, 5000 gives 1000. The ceiling is applied before the cast because
// converting a double too large for int is undefined.
int positive_member(const json& config, const char* name, int fallback) {
  auto found = config.find(name);
  if (found == config.end() || !found->is_number()) return fallback;
  double value = found->get<double>();
  if (value < 1) return fallback;
  return value > kLimitCeiling ? kLimitCeiling : static_cast<int>(value);
}

}  // namespace

const std::vector<Mode>& modes() {
  // Static, so the pointers find_mode hands out stay valid after it returns.
  static const std::vector<Mode> list = {
      {"plan", "Reads the project and proposes a step-by-step plan; changes nothing.",
       "You are in plan mode: you may read the project (read, list, find, search) but change "
       "nothing and run nothing. Analyse the request, ask for what is missing, and answer with "
       "a clear, numbered plan."},
      {"build", "Reads, writes and edits files and runs commands to do the task.",
       "You are in build mode: do the task with the tools. Read before you change, make "
       "focused edits, run commands to check your work, and finish with a short account of "
       "what you did."},
      {"auto", "Works towards a goal on its own through plan, code, test, review and security.",
       "You are in auto mode: the user's prompt is a goal, and you work towards it in phases "
       "(plan, code, test, review, security, final) without asking for confirmation at every "
       "step. Each phase is announced to you; do that phase's work with the tools."},
  };
  return list;
}

// The match is exact, including case. Null means an unknown name, which Engine::do_run turns into
// a refusal.
const Mode* find_mode(std::string_view name) {
  for (const auto& mode : modes()) {
    if (mode.name == name) return &mode;
  }
  return nullptr;
}

json modes_json() {
  json list = json::array();
  for (const auto& mode : modes()) {
    list.push_back({{"name", mode.name},
                    {"description", mode.description},
                    {"mode", "primary"},
                    {"native", true},
                    {"hidden", false}});
  }
  return list;
}

std::string knowledge_prompt(const std::vector<store::KnowledgeRow>& entries) {
  static const std::vector<std::pair<std::string, std::string>> kSections = {
      {"decision", "Decisions"},
      {"preference", "Preferences"},
      {"workflow", "Workflows"},
      {"error", "Known errors"},
      {"todo", "Open todos"}};
  // The entries that matter most first: those seen most often, then the newest.
  std::vector<const store::KnowledgeRow*> ranked;
  // Only entries marked done drop out; one with no done flag at all stays in. Dropped ones are not
  // counted in the closing note either.
  for (const auto& entry : entries) {
    if (!(entry.done && *entry.done)) ranked.push_back(&entry);
  }
  // Being stable, the sort leaves entries with equal count and creation time in the order given,
  // so the same input yields the same prompt.
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto* a, const auto* b) {
    return a->count != b->count ? a->count > b->count : a->created > b->created;
  });
  std::unordered_set<const store::KnowledgeRow*> kept;
  std::size_t used = 0;
  std::size_t left_out = 0;
  for (const auto* entry : ranked) {
    // The 3 covers the "- " before the text and the newline after it. Headings and the closing
    // note are not charged to the budget.
    std::size_t line = entry->text.size() + 3;
    if (used + line > kKnowledgeBudget) {
      ++left_out;
      // Goes on instead of stopping, so a shorter entry further down can still fit: with 4000
      // used, a 200-byte text would reach 4203 and is left out, but a 50-byte one then brings the
      // total to 4053.
      continue;
    }
    used += line;
    kept.insert(entry);
  }

  std::string out;
  for (const auto& [type, heading] : kSections) {
    std::string lines;
    // Walks `entries`, not `ranked`: rank decides what is kept, while the lines of a section
    // follow the caller's order. `kept` holds addresses into `entries`, so both loops must go over
    // that same vector by reference.
    for (const auto& entry : entries) {
      if (entry.type != type || !kept.contains(&entry)) continue;
      lines += "- " + entry.text + "\n";
    }
    if (lines.empty()) continue;
    if (!out.empty()) out += "\n";
    out += heading + ":\n" + lines;
  }
  if (left_out > 0) {
    if (!out.empty()) out += "\n";
    out += "(" + std::to_string(left_out) + (left_out == 1 ? " entry" : " entries") +
           " seen less often left out for space.)\n";
  }
  // Empty text tells system_prompt to add no memory section, not even the introduction.
  if (out.empty()) return out;
  return "What you know about this user and their work (Lorekeep):\n\n" + out;
}

std::string system_prompt(const json& config, const std::vector<store::KnowledgeRow>& knowledge) {
  std::string out = chat::character_prompt(config);
  std::string memory = knowledge_prompt(knowledge);
  if (!memory.empty()) out += "\n\n" + memory;
  return out;
}

std::string working_context(const Mode& mode, const std::string& directory, bool tools) {
  std::string out =
      "You are the agent of Velmora Command Center, a software engineering "
      "assistant on the user's own machine.";
  // Without tools the mode's instructions are left out as well, since they ask for reading,
  // editing and running commands.
  if (!tools) {
    out += " In this conversation you have no tools: answer in text.";
  } else {
    out += " " + mode.instructions;
  }
  if (!directory.empty()) {
    out += "\n\nThe user's project directory is " + directory + ".";
    if (tools) {
      out +=
          " File tools take paths relative to it and cannot reach outside it; commands run "
          "in it.";
    }
  }
  return out;
}

Limits limits(const json& config) {
  // The defaults are those Limits itself starts with; each is passed in as its own fallback.
  Limits out;
  out.max_iterations = positive_member(config, "max_iterations", out.max_iterations);
  out.max_turns = positive_member(config, "max_turns", out.max_turns);
  return out;
}

}  // namespace sidecar::agent
