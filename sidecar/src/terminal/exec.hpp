// One command run to its end for the terminal's line-based fallback: by argument list, never
// through a shell, with "~" expanded, no standard input, a time limit and capped output.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace sidecar::terminal {

struct Command {
  std::string cmd;
  std::vector<std::string> args;
  std::string cwd;  // "~" or empty for the home folder
};

struct CommandLimits {
  std::chrono::milliseconds timeout;
  std::size_t output_limit;
};

// The limits /shell/exec runs with: 30 seconds and 1 MiB of each output, unless
// VELMORA_EXEC_TIMEOUT_MS names another time limit.
CommandLimits default_limits();

// "~" and "~/..." name the home folder; anything else stays as written.
std::string expand_home(const std::string& word, const std::filesystem::path& home);

// {stdout, stderr, exit_code}: 124 and a note when the time limit ended it, 127 for a program
// that is not there, a note after each output that was cut.
boost::asio::awaitable<nlohmann::json> run_command(Command command, CommandLimits limits);

}  // namespace sidecar::terminal
