// The primary agents and the system prompt each one gives the model.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "store/repository.hpp"

namespace sidecar::chat {

struct AgentDef {
  std::string name;
  std::string description;
  std::string instructions;
};

const std::vector<AgentDef>& agents();
const AgentDef* find_agent(std::string_view name);
const AgentDef& default_agent();

// GET /agent
nlohmann::json agents_json();

// The text the knowledge memory adds to every conversation; empty when it holds nothing.
std::string knowledge_prompt(const std::vector<store::KnowledgeRow>& entries);

// What the model is told before the conversation.
std::string system_prompt(const AgentDef& agent, const std::string& directory,
                          const std::string& knowledge);

}  // namespace sidecar::chat
