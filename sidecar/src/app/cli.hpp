// The program's command line: global options, then the command.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "app/log.hpp"

namespace sidecar {

inline constexpr const char* kVersion = "0.1.0";

struct ServeOptions {
  bool print_logs = false;
  log::Level log_level = log::Level::Info;
  std::string hostname = "127.0.0.1";
  std::uint16_t port = 0;  // 0: any free port
};

struct ShowVersion {};
struct ShowHelp {};
struct UsageError {
  std::string message;
};

using Command = std::variant<ServeOptions, ShowVersion, ShowHelp, UsageError>;

Command parse_command_line(const std::vector<std::string>& args);

const char* usage_text();

// True for the names and addresses that only reach this machine.
bool is_loopback_host(const std::string& host);

}  // namespace sidecar
