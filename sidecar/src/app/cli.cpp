/*
 * Turns the argument list into one Command: options to serve with, a request for version or help,
 * or a usage error. parse_command_line walks the arguments once and returns at the first error or
 * at a version or help flag, so what comes earlier wins. is_option picks the branch, and
 * option_value then fetches the value and moves the index past it. Host and port are checked here,
 * before anything tries to listen.
 */
#include "app/cli.hpp"

#include <boost/asio/ip/address.hpp>
#include <charconv>
#include <optional>
#include <string_view>

namespace sidecar {
namespace {

// Reads "--name value" or "--name=value"; advances `i` past what it used.
std::optional<std::string> option_value(const std::vector<std::string>& args, std::size_t& i,
                                        std::string_view name, std::string& error) {
  // Gives nullopt both for another option and for a missing value; only the latter sets `error`.
  // Callers check is_option first, so for them nullopt means a missing value. "--port=" yields an
  // empty string, not an error.
  const std::string& arg = args[i];
  if (arg.size() > name.size() && arg.compare(0, name.size(), name) == 0 &&
      arg[name.size()] == '=') {
    return arg.substr(name.size() + 1);
  }
  if (arg != name) return std::nullopt;
  if (i + 1 >= args.size()) {
    error = "missing value for " + std::string(name);
    return std::nullopt;
  }
  return args[++i];
}

// The character after the name must be "=", so "--port=80" matches "--port" but "--portal" does
// not.
bool is_option(const std::string& arg, std::string_view name) {
  return arg == name || (arg.size() > name.size() && arg.compare(0, name.size(), name) == 0 &&
                         arg[name.size()] == '=');
}

}  // namespace

const char* usage_text() {
  return "usage: velmora-cli [--print-logs] [--log-level DEBUG|INFO|WARN|ERROR] serve "
         "[--hostname HOST] [--port PORT]\n"
         "       velmora-cli --version\n"
         "The password comes from VELMORA_SERVER_PASSWORD (and the user name from "
         "VELMORA_SERVER_USERNAME, default \"velmora\").\n";
}

bool is_loopback_host(const std::string& host) {
  if (host == "localhost") return true;
  boost::system::error_code ec;
  auto address = boost::asio::ip::make_address(host, ec);
  return !ec && address.is_loopback();
}

Command parse_command_line(const std::vector<std::string>& args) {
  ServeOptions options;
  bool have_command = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::string error;
    if (arg == "--version" || arg == "-v") return ShowVersion{};
    if (arg == "--help" || arg == "-h") return ShowHelp{};
    if (arg == "--print-logs") {
      options.print_logs = true;
    } else if (is_option(arg, "--log-level")) {
      auto value = option_value(args, i, "--log-level", error);
      if (!value) return UsageError{error};
      auto level = log::parse_level(*value);
      if (!level) return UsageError{"unknown log level \"" + *value + "\""};
      options.log_level = *level;
    } else if (arg == "serve" && !have_command) {
      // --hostname and --port count only after this point; before "serve" they are reported as
      // unknown options. A second "serve" falls through to the unknown command error.
      have_command = true;
    } else if (have_command && is_option(arg, "--hostname")) {
      auto value = option_value(args, i, "--hostname", error);
      if (!value) return UsageError{error};
      if (!is_loopback_host(*value)) {
        return UsageError{"refusing to listen on \"" + *value +
                          "\": only loopback addresses are served"};
      }
      options.hostname = *value;
    } else if (have_command && is_option(arg, "--port")) {
      auto value = option_value(args, i, "--port", error);
      if (!value) return UsageError{error};
      unsigned port = 0;
      // NOLINTNEXTLINE(clang-analyzer-cplusplus.InnerPointer): optional's -> changes no text.
      auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), port);
      // The number must use up the whole text, so "80x" is refused. The range is checked before
      // the cast to 16 bits, which would turn 70000 into 4464.
      if (value->empty() || ec != std::errc{} || end != value->data() + value->size() ||
          port > 65535) {
        return UsageError{"invalid port \"" + *value + "\": expected a number from 0 to 65535"};
      }
      options.port = static_cast<std::uint16_t>(port);
    } else if (!arg.empty() && arg[0] == '-') {
      return UsageError{"unknown option \"" + arg + "\""};
    } else {
      return UsageError{"unknown command \"" + arg + "\""};
    }
  }
  if (!have_command) return UsageError{"missing command (expected \"serve\")"};
  return options;
}

}  // namespace sidecar
