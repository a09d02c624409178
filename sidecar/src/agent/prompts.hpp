// What the model is told: the modes ("plan", "build", "auto"), the six characters, the
// knowledge memory, and the system prompt they make up.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "store/repository.hpp"

namespace sidecar::agent {

struct Mode {
  std::string name;
  std::string description;
  std::string instructions;  // how the mode works, sent with every reply in it
};

const std::vector<Mode>& modes();
const Mode* find_mode(std::string_view name);

// GET /agent
nlohmann::json modes_json();

// The knowledge memory as text, the open entries that matter most within a few kB and a note
// of how many were left out; empty when it holds nothing open.
std::string knowledge_prompt(const std::vector<store::KnowledgeRow>& entries);

// The system prompt of every reply: the character's prompt, then the knowledge memory.
// GET /knowledge/system-prompt answers exactly this.
std::string system_prompt(const nlohmann::json& config,
                          const std::vector<store::KnowledgeRow>& knowledge);

// The second system block: the mode, the project directory and the tools on offer.
std::string working_context(const Mode& mode, const std::string& directory, bool tools);

// The goal workflow's limits from the configuration (`max_iterations`, `max_turns`).
struct Limits {
  int max_iterations = 3;
  int max_turns = 60;
};
Limits limits(const nlohmann::json& config);

}  // namespace sidecar::agent
