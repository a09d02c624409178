/*
 * Holds the built-in agents in one constant table and assembles the system prompt a model gets. A
 * name is looked up with find_agent, and default_agent serves where no name is given.
 * knowledge_prompt turns the stored entries into text that system_prompt appends after the agent's
 * instructions and the project directory. The table is built on first use and stays unchanged, so
 * the pointers and references handed out remain valid until the program ends.
 */
#include "chat/agents.hpp"

namespace sidecar::chat {

const std::vector<AgentDef>& agents() {
  static const std::vector<AgentDef> list = {
      {"plan", "Analyses the request and proposes a step-by-step plan before any change.",
       "You are the planning agent of Velmora Command Center. Analyse the user's request, ask "
       "for what is missing, and answer with a clear, numbered plan. Do not claim to have "
       "changed files or run commands."},
      {"build", "Writes and explains code for the task at hand.",
       "You are the build agent of Velmora Command Center, a software engineering assistant. "
       "Answer with working code and short explanations. You cannot run commands or edit files "
       "yourself in this conversation; say so when the user asks for it."},
      {"auto", "Works through a task on its own and reports the result.",
       "You are the autonomous agent of Velmora Command Center. Work through the task without "
       "asking for confirmation at every step, and finish with a short summary of the result. "
       "You cannot run commands or edit files yourself in this conversation."},
  };
  return list;
}

// The match is exact and case-sensitive. An unknown name gives a null pointer, which the caller
// has to check.
const AgentDef* find_agent(std::string_view name) {
  for (const auto& agent : agents()) {
    if (agent.name == name) return &agent;
  }
  return nullptr;
}

const AgentDef& default_agent() {
  // Index 1 is "build", so reordering the table in agents() changes the default without any error.
  return agents()[1];
}

nlohmann::json agents_json() {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& agent : agents()) {
    list.push_back({{"name", agent.name},
                    {"description", agent.description},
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
  std::string out;
  for (const auto& [type, heading] : kSections) {
    std::string lines;
    for (const auto& entry : entries) {
      // An entry without a done flag counts as open; only one whose flag is set to true is left
      // out. Entries of a type that kSections lacks appear nowhere.
      if (entry.type != type || (entry.done && *entry.done)) continue;
      lines += "- " + entry.text + "\n";
    }
    if (lines.empty()) continue;
    if (!out.empty()) out += "\n";
    out += heading + ":\n" + lines;
  }
  // Returning early keeps the introduction from standing alone, and lets system_prompt skip the
  // block by testing for empty.
  if (out.empty()) return out;
  return "What you know about this user and their work (Lorekeep):\n\n" + out;
}

std::string system_prompt(const AgentDef& agent, const std::string& directory,
                          const std::string& knowledge) {
  std::string out = agent.instructions;
  if (!directory.empty()) out += "\n\nThe user's project directory is " + directory + ".";
  if (!knowledge.empty()) out += "\n\n" + knowledge;
  return out;
}

}  // namespace sidecar::chat
