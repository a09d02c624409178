// The system's own native commands: the dispatcher the bridge calls for every command that is
// not a plugin command, and the typed registry the interface's bindings are rendered from.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/invoke.hpp"
#include "type_registry.hpp"

namespace velmora {

struct CommandSpec {
  bool is_task = false;
  std::string name;
  // (declared name, binding type) of the page's arguments, injected ones left out.
  std::vector<std::pair<std::string, std::string>> arguments;
  std::string result;
  std::optional<std::string> error;  // "string" for commands declared to fail with a text
  std::string doc;
  std::optional<std::string> deprecated;
};

// The descriptors in registration order; registers the named types in `types` on the way.
std::vector<CommandSpec> command_specs(TypeCollection& types);

// True when `request` names one of the system's commands; it is then answered, at once
// (inline commands) or from a task on the run time. False leaves the request untouched.
bool invoke_handler(fw::InvokeRequest& request);

}  // namespace velmora
