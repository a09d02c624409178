// The spine of the shell: the process entry, the assembly of the desktop with its plugins,
// the setup hook, the single-instance callback and the run-event handler.
#pragma once

#include <string>
#include <vector>

#include "framework/app.hpp"
#include "framework/desktop.hpp"
#include "typed_events.hpp"

namespace velmora {

// The process entry: rewrites NO_PROXY and no_proxy, then runs the application.
int app_main(int argc, char** argv);

// Assembles the application and runs its loop; answers the exit status when the loop ends.
int run(int argc, char** argv);

// The setup hook: logging, its guard, the typed events, the window layer and the start-up task.
void setup_app(fw::Desktop& desktop, std::shared_ptr<EventRegistry> events);

// A later start: hands its arguments to the deep-link plugin and brings "main" forward.
void on_second_instance(fw::Desktop& desktop, const std::vector<std::string>& args,
                        const std::string& cwd);

enum class RunEvent { Ready, ExitRequested, Exit };

// Only Exit is handled: "Received Exit", then the sidecar's kill request.
void on_run_event(fw::App& app, RunEvent event);

}  // namespace velmora
