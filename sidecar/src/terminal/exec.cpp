/*
 * Runs one program from an argument list and shapes its result as JSON. run_command() turns the
 * Command into options, awaits process::run() and hands the result to command_answer(), which adds
 * notes about failures and cuts to the captured text. No shell takes part, so "~" is expanded
 * here.
 */
#include "terminal/exec.hpp"

#include <cstdlib>

#include "app/paths.hpp"
#include "app/sizes.hpp"
#include "process/run.hpp"

namespace sidecar::terminal {
namespace {

constexpr int kTimedOut = 124;

// Puts the note on a line of its own: after "abc" without a line break, one is added first.
void note(std::string& output, const std::string& text) {
  if (!output.empty() && output.back() != '\n') output += '\n';
  output += text;
  output += '\n';
}

}  // namespace

CommandLimits default_limits() {
  CommandLimits limits{std::chrono::seconds(30), 1 << 20};
  if (const char* text = std::getenv("VELMORA_EXEC_TIMEOUT_MS"); text && *text) {
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    // The whole text must be a positive number: "1500" gives 1.5 seconds, while "1500ms", "0" and
    // "-5" keep the 30 seconds.
    if (end && *end == '\0' && value > 0) limits.timeout = std::chrono::milliseconds(value);
  }
  return limits;
}

std::string expand_home(const std::string& word, const std::filesystem::path& home) {
  if (word == "~") return home.string();
  if (word.rfind("~/", 0) == 0) return (home / word.substr(2)).string();
  return word;
}

// The answer, made apart from the coroutine (the coroutine rule, docs/ARCHITECTURE.md).
nlohmann::json command_answer(process::RunResult result, const std::string& cmd,
                              CommandLimits limits) {
  int exit_code = result.exit_code;
  if (!result.spawn_error.empty())
    note(result.err, result.not_found ? cmd + ": command not found" : result.spawn_error);
  if (result.out_truncated)
    note(result.out, "[output cut at " + app::size_text(limits.output_limit) + "]");
  if (result.err_truncated)
    note(result.err, "[output cut at " + app::size_text(limits.output_limit) + "]");
  if (result.timed_out) {
    // The time limit overrides the exit code the run reported. In the note, a limit of 1500 ms
    // reads "1.5 s" and one of 30 seconds "30 s".
    exit_code = kTimedOut;
    auto seconds = std::chrono::duration<double>(limits.timeout).count();
    char text[64];
    std::snprintf(text, sizeof text, "[stopped after the time limit of %g s]", seconds);
    note(result.err, text);
  }
  return nlohmann::json{{"stdout", std::move(result.out)},
                        {"stderr", std::move(result.err)},
                        {"exit_code", exit_code}};
}

// Joining paths with "/" lets an absolute folder replace the home folder: "src" gives src under
// home, "/tmp" stays "/tmp".
process::RunOptions command_options(const Command& command, CommandLimits limits) {
  auto home = home_folder().value_or("/");
  // A relative folder is taken from the home folder, as the terminal's own are.
  std::string cwd =
      command.cwd.empty() ? home.string() : (home / expand_home(command.cwd, home)).string();
  std::vector<std::string> argv = {expand_home(command.cmd, home)};
  for (const auto& arg : command.args) argv.push_back(expand_home(arg, home));
  process::RunOptions options;
  options.spawn = {std::move(argv), cwd, process::child_environment()};
  options.timeout = limits.timeout;
  options.output_limit = limits.output_limit;
  return options;
}

boost::asio::awaitable<nlohmann::json> run_command(Command command, CommandLimits limits) {
  auto result = co_await process::run(command_options(command, limits));
  // command_options() only reads the command, so command.cmd is still intact for the "command not
  // found" note.
  co_return command_answer(std::move(result), command.cmd, limits);
}

}  // namespace sidecar::terminal
