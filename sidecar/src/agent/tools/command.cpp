// run: a command in the session's directory, by argument list or through the user's shell
// (running it is the tool's job), with standard input from the null device, a time limit,
// capped output, its own process group (killed on abort) and an environment without the
// sidecar's credentials or provider keys. What it prints is scrubbed of secrets.
#include <chrono>
#include <cstdlib>

#include "agent/tools/files.hpp"
#include "agent/tools/input.hpp"
#include "process/run.hpp"
#include "scrub/scrub.hpp"

namespace sidecar::agent::tools {
namespace {

// The tool's description and its schema repeat these two numbers as text, so a change here has to
// be made there as well.
constexpr std::int64_t kDefaultSeconds = 120;
constexpr std::int64_t kMostSeconds = 600;
// 262,144 bytes kept of each stream; kShown then caps the joined text, after scrubbing.
constexpr std::size_t kKeptPerStream = 256u << 10;
constexpr std::size_t kShown = 30'000;

std::string user_shell() {
  // Only an absolute path is taken, so an unset, empty or relative SHELL falls back to /bin/sh.
  const char* shell = std::getenv("SHELL");
  return shell && *shell == '/' ? shell : "/bin/sh";
}

class CommandTool final : public Tool {
 public:
  std::string name() const override { return "run"; }
  std::string description() const override {
    return "Run a command in the project directory and answer its output and exit code. Give "
           "\"command\" (a command line for the user's shell) or \"argv\" (the program and its "
           "arguments, run without a shell). Standard input is empty; \"timeout\" is in "
           "seconds (default 120, at most 600).";
  }
  json parameters() const override {
    return {{"type", "object"},
            {"properties",
             {{"command", {{"type", "string"}, {"description", "a command line for the shell"}}},
              {"argv",
               {{"type", "array"},
                {"items", {{"type", "string"}}},
                {"description", "the program and its arguments"}}},
              {"timeout", {{"type", "integer"}, {"description", "seconds, 1 to 600"}}}}}};
  }
  // False whatever the command does, which keeps the tool out of "plan" mode.
  bool read_only() const override { return false; }

  boost::asio::awaitable<ToolResult> run(const json& input,
                                         const ToolContext& context) const override {
    auto command = optional_text(input, "command");
    std::vector<std::string> argv;
    if (auto list = input.find("argv"); list != input.end() && !list->is_null()) {
      // An empty list is refused here, so from now on a non-empty argv means that the input gave
      // one. A null counts as not given.
      if (!list->is_array() || list->empty()) throw BadInput{"\"argv\" must be a list of texts"};
      for (const auto& item : *list) {
        if (!item.is_string()) throw BadInput{"\"argv\" must be a list of texts"};
        argv.push_back(item.get<std::string>());
      }
    }
    if (command && !argv.empty()) throw BadInput{"give either \"command\" or \"argv\", not both"};
    if (command) {
      if (command->find_first_not_of(" \t\r\n") == std::string::npos)
        throw BadInput{"\"command\" is empty"};
      // The command line is passed as one argument, which leaves its quotes, pipes and variables
      // to the shell.
      argv = {user_shell(), "-c", *command};
    }
    if (argv.empty()) throw BadInput{"the input needs \"command\" or \"argv\""};
    std::int64_t seconds =
        optional_integer(input, "timeout", 1, kMostSeconds).value_or(kDefaultSeconds);

    auto root = Root::open(context.directory);
    if (auto* error = std::get_if<std::string>(&root)) co_return tool_error(*error);

    process::RunOptions options;
    options.spawn.argv = argv;
    options.spawn.cwd = std::get<Root>(root).path();
    options.spawn.env = process::child_environment();
    options.timeout = std::chrono::seconds(seconds);
    options.output_limit = kKeptPerStream;
    auto started = std::chrono::steady_clock::now();
    // An abort reaches the command by cancelling this coroutine; the tool does not look at
    // context.stop itself.
    auto result = co_await process::run(std::move(options));
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now() - started)
                       .count();
    // A program that could not be started has no exit code to report, so the error text is the
    // whole answer.
    if (!result.spawn_error.empty()) co_return tool_error(result.spawn_error);

    std::string out = result.out;
    if (result.out_truncated) out += "\n[… more output not kept]\n";
    // The streams are captured apart, so standard error follows the whole of standard output and
    // the order in which the lines were printed is lost.
    if (!result.err.empty()) {
      if (!out.empty() && out.back() != '\n') out += '\n';
      out += "[stderr]\n" + result.err;
      if (result.err_truncated) out += "\n[… more output not kept]\n";
    }
    if (!out.empty() && out.back() != '\n') out += '\n';
    // The time limit is tested first, because a command stopped for it may also have ended by a
    // signal, and the limit is the more useful thing to tell the model.
    if (result.timed_out) {
      out += "[stopped after the time limit of " + std::to_string(seconds) + " s]";
    } else if (result.signal) {
      out += "[ended by signal " + std::to_string(*result.signal) + "]";
    } else {
      out += "[exit code " + std::to_string(result.exit_code) + "]";
    }
    // Scrubbing has to come before capping: a secret cut in two at the cap would no longer match,
    // and its first half would be shown.
    out = capped(scrub::secrets(out, context.secrets), kShown);
    json metadata = {{"exit_code", result.exit_code},
                     {"timed_out", result.timed_out},
                     {"truncated", result.out_truncated || result.err_truncated},
                     {"duration_ms", elapsed}};
    // Any exit code but 0 marks the result as an error, even where the program means something
    // milder: a grep without a match exits with 1. The model still gets the output.
    bool ok = !result.timed_out && !result.signal && result.exit_code == 0;
    co_return ToolResult{ok, std::move(out), std::move(metadata)};
  }
};

}  // namespace

ToolPtr make_run_tool() {
  return std::make_shared<CommandTool>();
}

}  // namespace sidecar::agent::tools
