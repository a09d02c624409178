// Runs a program by argument list with a chosen environment and collects its outputs.
#pragma once

#include <sys/types.h>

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

// The argument and environment lists a spawned program gets: this process's environment with
// `changes` applied (a nullopt value removes the variable).
class SpawnLists {
 public:
  SpawnLists(std::vector<std::string> argv,
             const std::map<std::string, std::optional<std::string>>& changes);
  SpawnLists(const SpawnLists&) = delete;
  SpawnLists& operator=(const SpawnLists&) = delete;

  const char* program() const { return args_.front().c_str(); }
  char* const* argv() { return arg_ptrs_.data(); }
  char* const* envp() { return env_ptrs_.data(); }

 private:
  std::vector<std::string> args_;
  std::vector<std::string> env_;
  std::vector<char*> arg_ptrs_;
  std::vector<char*> env_ptrs_;
};

// `environment` entries replace or (with nullopt) remove inherited variables.
ProgramResult run_program(
    const std::vector<std::string>& argv,
    const std::map<std::string, std::optional<std::string>>& environment = {});

// Processes other than this one whose environment holds `marker` ("NAME=value"), optionally
// of one program.
std::vector<pid_t> processes_with(const std::string& marker, const std::string& program = {});

}  // namespace velmora::testing
