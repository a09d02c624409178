// The start-up task: publishes the initialisation phases, starts the sidecar with its
// supervision, and opens the windows through the window layer.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "framework/app.hpp"

namespace velmora::init {

// Spawned once by the setup hook on the asynchronous run time; nothing awaits it.
boost::asio::awaitable<void> startup_task(fw::AppHandle app);

}  // namespace velmora::init
