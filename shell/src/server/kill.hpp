#pragma once

#include "framework/app.hpp"

namespace velmora::server {

// Queues the kill request for the running sidecar without waiting; logs and returns when none
// is running. Body of the command `kill_sidecar` and of the application's exit.
void kill_sidecar(fw::App& app);

}  // namespace velmora::server
