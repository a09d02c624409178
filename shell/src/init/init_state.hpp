// The managed states the start-up task puts in place for the commands.
#pragma once

#include <future>

#include "init/phase_cell.hpp"
#include "lib/init_records.hpp"

namespace velmora::init {

// A reader of the phase cell that has seen version zero; commands copy it.
struct InitState {
  PhaseReader reader;
};

// The connection data, filled before the state is put in place, so every read is immediate.
// get() throws std::future_error when the sender was dropped unfilled.
struct ServerReadyState {
  std::shared_future<ServerReadyData> data;
};

}  // namespace velmora::init
