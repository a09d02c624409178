// A plugin of the desktop: a named set of page commands ("plugin:<name>|<command>") and hooks
// into the desktop's life; its page script, if any, is part of the application context. Calls reach
// a plugin only after the permission check has allowed them for the calling window.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "acl.hpp"
#include "invoke.hpp"

namespace velmora::fw {

class Desktop;
class Window;

struct PluginCall {
  std::string_view command;
  InvokeRequest& request;
  Desktop& desktop;
  // The plugin's global scope from the permission set, if it has one.
  const Scope* scope = nullptr;
};

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  // False when the plugin has no such command; the bridge then answers "not found".
  virtual bool handle(PluginCall& call) = 0;
  // Main thread, once when the loop starts, in registration order.
  virtual void setup(Desktop&) {}
  // Main thread, for every window before it is shown.
  virtual void window_created(Desktop&, Window&) {}
  // Main thread, when the loop has ended.
  virtual void exit(Desktop&) {}
};

}  // namespace velmora::fw
