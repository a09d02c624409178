// Runs a program by argument list with a chosen environment and collects its outputs.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmora::testing {

struct ProgramResult {
  int exit_status = -1;  // -1 when it did not exit normally
  std::string out;
  std::string err;
};

// `environment` entries replace or (with nullopt) remove inherited variables.
ProgramResult run_program(
    const std::vector<std::string>& argv,
    const std::map<std::string, std::optional<std::string>>& environment = {});

}  // namespace velmora::testing
