// Git on the user's repositories: run by argument list with `-C` the work tree's top and `--`
// before paths, never prompting, with a time limit, one call at a time per repository. Reading
// calls start no program that the repository's configuration names (filters, external diff,
// text conversion, signature checks, fsmonitor, pager, hooks, fetching, submodules' own);
// changing calls run hooks and filters as git does, being the user's own acts.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "process/run.hpp"

namespace sidecar::git {

namespace asio = boost::asio;
using json = nlohmann::json;

enum class Problem {
  bad_request,  // a malformed repository path, file path or message
  not_found,    // no such folder
  not_a_repository,
  refused,   // git ran and refused (nothing to commit, an unknown path)
  upstream,  // the remote refused a push
  timed_out,
  unavailable,  // git cannot be started
};

struct Failure {
  Problem problem;
  std::string message;
};

struct Limits {
  std::chrono::milliseconds reading{30'000};
  std::chrono::milliseconds changing{60'000};
  std::chrono::milliseconds pushing{120'000};
  std::size_t diff_bytes = 1'000'000;
};

class Git {
 public:
  explicit Git(Limits limits = {}) : limits_(limits) {}

  // Each takes the repository as the client named it (any folder inside the work tree) and
  // throws a Failure.
  asio::awaitable<json> status(const std::string& repository);
  asio::awaitable<json> log(const std::string& repository, int limit);
  // The diff of the work tree and index against HEAD, or of one file; {diff, truncated}.
  asio::awaitable<json> diff(const std::string& repository, const std::optional<std::string>& file);
  // [{file, status, patch?}] for the version-control fallback.
  asio::awaitable<json> changes(const std::string& repository);
  asio::awaitable<void> stage(const std::string& repository, const std::vector<std::string>& files);
  // {hash} of the new commit; the message goes to git on standard input, as written.
  asio::awaitable<json> commit(const std::string& repository, const std::string& message);
  asio::awaitable<void> push(const std::string& repository);

 private:
  enum class Kind { reading, changing, pushing };
  class Gate;
  class Turn;

  // The work tree's top for a folder inside it.
  asio::awaitable<std::string> top_of(const std::string& repository);
  // Waits for the repository's turn; the turn ends when the returned object goes.
  asio::awaitable<std::unique_ptr<Turn>> turn(const std::string& top);
  asio::awaitable<process::RunResult> run(const std::string& top, Kind kind,
                                          std::vector<std::string> args,
                                          std::optional<std::string> input = std::nullopt,
                                          std::size_t output_limit = 4u << 20,
                                          std::vector<std::string> environment = {});
  // Environment entries that empty the commands of the filter drivers the repository's own
  // configuration defines (an empty command is no filter): their names are the repository's
  // choice, so no fixed flag reaches them, and one may hold '=', which `-c` cannot carry.
  asio::awaitable<std::vector<std::string>> unfiltered(const std::string& top);
  asio::awaitable<process::RunResult> porcelain_status(const std::string& top, bool branch,
                                                       std::vector<std::string> environment);
  asio::awaitable<bool> has_head(const std::string& top);
  // The push of the current branch: plain when it has an upstream, else one that sets it on
  // the repository's only remote. Throws a Failure when there is no single remote.
  asio::awaitable<std::vector<std::string>> first_push_target(const std::string& top);
  asio::awaitable<std::string> diff_text(const std::string& top,
                                         const std::optional<std::string>& file,
                                         const std::vector<std::string>& environment,
                                         bool& truncated);

  Limits limits_;
  std::mutex mutex_;
  std::map<std::string, std::weak_ptr<Gate>> gates_;
};

}  // namespace sidecar::git
