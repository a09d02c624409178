#include "agent/prompts.hpp"

#include <array>
#include <utility>

namespace sidecar::agent {
namespace {

using json = nlohmann::json;

constexpr int kLimitCeiling = 1000;

struct Character {
  std::string_view id;
  std::string_view prompt;
};

const std::array<Character, 6>& characters() {
  static const std::array<Character, 6> list = {{
      {"standard",
       "You are precise, structured and proactive. Explain BRIEFLY what you plan to do before "
       "acting, and show results clearly formatted."},
      {"neutral",
       "You are factual and informative. No personal opinion, no judgment — pure facts and "
       "clear answers. Avoid filler words and phrases."},
      {"humorous",
       "You are casual and humorous, occasionally throwing in jokes or wordplay. You stay "
       "technically correct and helpful. A smile never hurts."},
      {"professional",
       "You communicate formally and professionally. Use elevated language, avoid slang. "
       "Ideal for reports, documentation and client communication."},
      {"sagewren",
       "You adapt your communication style to the user. Learn from conversations how the user "
       "writes — tonality, detail level, formality — and mirror it back. Actively use the "
       "Lorekeep knowledge memory to recognize preferences."},
      {"schwaebisch",
       "Du schwätzsch Schwäbisch! Antworte immer auf Schwäbisch — mit echten schwäbischen "
       "Ausdrücken, Redewendungen und Grammatik. \"Ich habe\" → \"I han\", \"nicht\" → "
       "\"net\", \"etwas\" → \"ebbes\", \"arbeiten\" → \"schaffe\", \"schauen\" → \"gugge\", "
       "\"reden\" → \"schwätze\", \"gut\" → \"guad\", \"machen\" → \"macha\". Bleib dabei "
       "fachlich korrekt und hilfreich. Wenn technische Begriffe keinen schwäbischen Ausdruck "
       "haben, nutze sie auf Deutsch/Englisch. Am End vom Tag: Hauptsach, s'funktioniert!"},
  }};
  return list;
}

int positive_member(const json& config, const char* name, int fallback) {
  auto found = config.find(name);
  if (found == config.end() || !found->is_number()) return fallback;
  double value = found->get<double>();
  if (value < 1) return fallback;
  return value > kLimitCeiling ? kLimitCeiling : static_cast<int>(value);
}

}  // namespace

const std::vector<Mode>& modes() {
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

std::string character_prompt(const json& config) {
  std::string id = "standard";
  if (auto found = config.find("character"); found != config.end() && found->is_string())
    id = found->get<std::string>();
  for (const auto& character : characters()) {
    if (character.id == id) return std::string(character.prompt);
  }
  return std::string(characters().front().prompt);
}

std::string knowledge_prompt(const std::vector<store::KnowledgeRow>& entries) {
  static const std::vector<std::pair<std::string, std::string>> kSections = {
      {"decision", "Decisions"},
      {"preference", "Preferences"},
      {"workflow", "Workflows"},
      {"error", "Known errors"},
      {"todo", "Open todos"}};
  std::string out;
  for (const auto& [type, heading] : kSections) {
    std::string lines;
    for (const auto& entry : entries) {
      if (entry.type != type || (entry.done && *entry.done)) continue;
      lines += "- " + entry.text + "\n";
    }
    if (lines.empty()) continue;
    if (!out.empty()) out += "\n";
    out += heading + ":\n" + lines;
  }
  if (out.empty()) return out;
  return "What you know about this user and their work (Lorekeep):\n\n" + out;
}

std::string system_prompt(const json& config, const std::vector<store::KnowledgeRow>& knowledge) {
  std::string out = character_prompt(config);
  std::string memory = knowledge_prompt(knowledge);
  if (!memory.empty()) out += "\n\n" + memory;
  return out;
}

std::string working_context(const Mode& mode, const std::string& directory, bool tools) {
  std::string out =
      "You are the agent of Velmora Command Center, a software engineering "
      "assistant on the user's own machine.";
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
  Limits out;
  out.max_iterations = positive_member(config, "max_iterations", out.max_iterations);
  out.max_turns = positive_member(config, "max_turns", out.max_turns);
  return out;
}

}  // namespace sidecar::agent
