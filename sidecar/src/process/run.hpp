// Runs a program to its end with a time limit and capped output.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "process/child.hpp"

namespace sidecar::process {

struct RunOptions {
  SpawnOptions spawn;
  std::chrono::milliseconds timeout{0};  // 0: none
  std::size_t output_limit = 1 << 20;    // bytes kept of each output; the rest is read and dropped
  std::optional<std::string> input;      // written to standard input, which is then closed
};

struct RunResult {
  int exit_code = 0;  // 127 when the program is missing, 126 when it cannot be started
  std::optional<int> signal;
  std::string out;
  std::string err;
  bool out_truncated = false;
  bool err_truncated = false;
  bool timed_out = false;  // the time limit ended it (killed with its group)
  bool not_found = false;
  std::string spawn_error;  // set when it could not be started
};

// A terminal cancellation of the awaiting coroutine (an abort) kills the group and rethrows.
asio::awaitable<RunResult> run(RunOptions options);

}  // namespace sidecar::process
