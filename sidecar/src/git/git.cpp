#include "git/git.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <climits>
#include <cstdlib>

#include "files/paths.hpp"
#include "git/parse.hpp"

namespace sidecar::git {
namespace {

constexpr std::size_t kLongestMessage = 2000;

std::string trimmed(std::string_view text) {
  std::size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return {};
  std::size_t end = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(start, end - start + 1));
}

// What git said when it refused: its error output, else its output, else its exit code.
std::string what_git_said(const process::RunResult& result) {
  std::string text = trimmed(result.err);
  if (text.empty()) text = trimmed(result.out);
  if (text.empty()) text = "git exited with " + std::to_string(result.exit_code);
  if (text.size() > kLongestMessage) text = text.substr(0, kLongestMessage) + "…";
  return text;
}

// A path checked by the file rules, as a Failure rather than a file refusal.
std::string checked(std::string_view text, std::string_view what) {
  try {
    return files::checked_path(text, what);
  } catch (const files::Refusal& refusal) {
    throw Failure{Problem::bad_request, refusal.message};
  }
}

// `given` as a path relative to the work tree's top. A relative path is taken as git's status
// gives it (from the top); an absolute one must lie inside the repository as the client named
// it (`named`, whose real path is `real`) or inside the top.
std::string relative_to_top(const std::string& given, const std::string& top,
                            const std::string& named, const std::string& real) {
  if (given.empty()) throw Failure{Problem::bad_request, "A file path is empty"};
  if (given.find('\0') != std::string::npos) {
    throw Failure{Problem::bad_request, "A file path must not contain NUL"};
  }
  std::string absolute;
  if (given.front() == '/') {
    std::string path = checked(given, "file path");
    if (files::lies_inside(path, top)) {
      absolute = path;
    } else if (files::lies_inside(path, named)) {
      absolute = real + path.substr(named == "/" ? 0 : named.size());
    } else {
      throw Failure{Problem::bad_request, given + " lies outside the repository"};
    }
  } else {
    absolute = checked((top == "/" ? "" : top) + "/" + given, "file path");
  }
  if (absolute == top) return ".";
  return absolute.substr(top == "/" ? 1 : top.size() + 1);
}

// The real path of a folder named by the client, or the name when it cannot be resolved.
std::string real_or_named(const std::string& named) {
  char buffer[PATH_MAX];
  return ::realpath(named.c_str(), buffer) ? std::string(buffer) : named;
}

// An argument list, built by a call rather than braces (the coroutine rule, docs/ARCHITECTURE.md).
template <typename... Words>
std::vector<std::string> words(Words&&... each) {
  std::vector<std::string> out;
  (out.emplace_back(std::forward<Words>(each)), ...);
  return out;
}

Failure run_failure(const process::RunResult& result, const std::string& what,
                    std::chrono::milliseconds limit) {
  if (result.not_found) return {Problem::unavailable, "git is not installed"};
  if (!result.spawn_error.empty()) return {Problem::unavailable, result.spawn_error};
  if (result.timed_out) {
    return {Problem::timed_out,
            "git " + what + " took longer than " + std::to_string(limit.count() / 1000) + " s"};
  }
  return {Problem::refused, what_git_said(result)};
}

}  // namespace

// One repository's calls run one at a time: a channel with room for one message is the lock
// (sending waits while it is full, receiving lets the next sender in).
class Git::Gate {
 public:
  explicit Gate(const asio::any_io_executor& executor) : channel(executor, 1) {}
  asio::experimental::concurrent_channel<void(boost::system::error_code)> channel;
};

class Git::Turn {
 public:
  explicit Turn(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
  ~Turn() {
    gate_->channel.try_receive([](boost::system::error_code) {});
  }
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;

 private:
  std::shared_ptr<Gate> gate_;
};

asio::awaitable<std::unique_ptr<Git::Turn>> Git::turn(const std::string& top) {
  std::shared_ptr<Gate> gate;
  {
    std::lock_guard lock(mutex_);
    for (auto it = gates_.begin(); it != gates_.end();) {
      it = it->second.expired() ? gates_.erase(it) : std::next(it);
    }
    auto& slot = gates_[top];
    gate = slot.lock();
    if (!gate) {
      gate = std::make_shared<Gate>(co_await asio::this_coro::executor);
      slot = gate;
    }
  }
  co_await gate->channel.async_send(boost::system::error_code{}, asio::use_awaitable);
  co_return std::make_unique<Turn>(std::move(gate));
}

asio::awaitable<process::RunResult> Git::run(const std::string& top, Kind kind,
                                             std::vector<std::string> args,
                                             std::optional<std::string> input,
                                             std::size_t output_limit,
                                             std::vector<std::string> environment) {
  std::vector<std::string> argv = {"git",
                                   "--no-pager",
                                   "--literal-pathspecs",
                                   "-C",
                                   top,
                                   "-c",
                                   "core.fsmonitor=false",
                                   "-c",
                                   "color.ui=false",
                                   "-c",
                                   "core.quotePath=false"};
  // A reading call runs no hook (diff may write the index, which starts post-index-change).
  if (kind == Kind::reading) argv.insert(argv.end(), {"-c", "core.hooksPath=/dev/null"});
  argv.insert(argv.end(), std::make_move_iterator(args.begin()),
              std::make_move_iterator(args.end()));
  std::vector<std::string> overrides = {
      "GIT_TERMINAL_PROMPT=0", "GIT_ASKPASS=",  "SSH_ASKPASS=", "GCM_INTERACTIVE=never",
      "GIT_EDITOR=:",          "GIT_PAGER=cat", "PAGER=cat",    "LC_ALL=C"};
  if (kind == Kind::reading) {
    // Status does not write the refreshed index back, so it cannot collide with the user's
    // own git.
    overrides.push_back("GIT_OPTIONAL_LOCKS=0");
    // Nor fetches: a partial clone would fetch missing objects by its remote's settings,
    // which may name a program (uploadpack, sshCommand). No transport is allowed.
    overrides.push_back("GIT_ALLOW_PROTOCOL=");
  }
  overrides.insert(overrides.end(), std::make_move_iterator(environment.begin()),
                   std::make_move_iterator(environment.end()));
  process::RunOptions options;
  options.spawn = {std::move(argv), {}, process::child_environment(overrides)};
  options.timeout = kind == Kind::reading    ? limits_.reading
                    : kind == Kind::changing ? limits_.changing
                                             : limits_.pushing;
  options.output_limit = output_limit;
  options.input = std::move(input);
  co_return co_await process::run(std::move(options));
}

asio::awaitable<std::string> Git::top_of(const std::string& repository) {
  std::string named = checked(repository, "path");
  struct stat info {};
  if (::stat(named.c_str(), &info) != 0) {
    throw Failure{Problem::not_found, "No such folder: " + named};
  }
  if (!S_ISDIR(info.st_mode)) throw Failure{Problem::bad_request, "Not a folder: " + named};
  auto result = co_await run(named, Kind::reading, words("rev-parse", "--show-toplevel"));
  if (result.exit_code != 0 || result.timed_out) {
    Failure failure = run_failure(result, "rev-parse", limits_.reading);
    if (failure.problem == Problem::refused) {
      throw Failure{Problem::not_a_repository, "Not a git work tree: " + named};
    }
    throw failure;
  }
  co_return trimmed(result.out);
}

asio::awaitable<bool> Git::has_head(const std::string& top) {
  auto result = co_await run(top, Kind::reading, words("rev-parse", "--verify", "--quiet", "HEAD"));
  co_return result.exit_code == 0;
}

asio::awaitable<std::vector<std::string>> Git::unfiltered(const std::string& top) {
  auto listed = co_await run(
      top, Kind::reading,
      words("config", "-z", "--show-scope", "--name-only", "--get-regexp", "^filter\\."));
  // Exit code 1: no filter is configured.
  if (listed.exit_code == 1 && !listed.timed_out) co_return std::vector<std::string>{};
  if (listed.exit_code != 0) throw run_failure(listed, "config", limits_.reading);
  // Numbered after any overrides the sidecar's own environment carries, which stay.
  int next = 0;
  if (const char* count = std::getenv("GIT_CONFIG_COUNT")) next = std::max(0, std::atoi(count));
  std::vector<std::string> environment;
  for (const auto& driver : own_filter_drivers(listed.out)) {
    for (const char* key : {"clean", "smudge", "process", "required"}) {
      std::string n = std::to_string(next++);
      environment.push_back("GIT_CONFIG_KEY_" + n + "=filter." + driver + "." + key);
      environment.push_back("GIT_CONFIG_VALUE_" + n + "=" +
                            (std::string_view(key) == "required" ? "false" : ""));
    }
  }
  if (!environment.empty()) environment.push_back("GIT_CONFIG_COUNT=" + std::to_string(next));
  co_return environment;
}

asio::awaitable<process::RunResult> Git::porcelain_status(const std::string& top, bool branch,
                                                          std::vector<std::string> environment) {
  // A dirty submodule would be asked for its own status, by its own configuration; one whose
  // commit moved is still listed.
  std::vector<std::string> args =
      words("status", "--porcelain=v2", "-z", "--untracked-files=all", "--ignore-submodules=dirty");
  if (branch) args.push_back("--branch");
  auto result = co_await run(top, Kind::reading, std::move(args), std::nullopt, 4u << 20,
                             std::move(environment));
  if (result.exit_code != 0) throw run_failure(result, "status", limits_.reading);
  co_return result;
}

asio::awaitable<json> Git::status(const std::string& repository) {
  std::string top = co_await top_of(repository);
  auto held = co_await turn(top);
  auto environment = co_await unfiltered(top);
  auto result = co_await porcelain_status(top, true, std::move(environment));
  co_return status_json(parse_status(result.out));
}

asio::awaitable<json> Git::log(const std::string& repository, int limit) {
  std::string top = co_await top_of(repository);
  auto held = co_await turn(top);
  if (!co_await has_head(top)) co_return json::array();
  auto result = co_await run(
      top, Kind::reading,
      words("log", "-z", "--no-ext-diff", "--no-textconv", "--no-show-signature", "--no-color",
            "--max-count=" + std::to_string(limit), "--format=%H%x00%an%x00%aI%x00%s", "--"));
  if (result.exit_code != 0) throw run_failure(result, "log", limits_.reading);
  co_return parse_log(result.out);
}

asio::awaitable<std::string> Git::diff_text(const std::string& top,
                                            const std::optional<std::string>& file,
                                            const std::vector<std::string>& environment,
                                            bool& truncated) {
  // A dirty submodule would be asked for its status, and `diff.submodule=diff` would diff
  // inside it, both by the submodule's own configuration.
  std::vector<std::string> common = words("diff", "--no-ext-diff", "--no-textconv", "--no-color",
                                          "--ignore-submodules=dirty", "--submodule=short");
  std::vector<std::string> paths;
  if (file) {
    paths.push_back(*file);
    // A renamed file's diff needs its old path too, or git shows it as a new file.
    auto listed = co_await porcelain_status(top, false, environment);
    Status status = parse_status(listed.out);
    for (const auto& change : status.changes) {
      if (change.path == *file && !change.from.empty()) paths.push_back(change.from);
    }
  }
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = common;
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back("--");
    args.insert(args.end(), paths.begin(), paths.end());
    return args;
  };
  // Against HEAD; before the first commit, what is staged and then what is not.
  std::vector<std::vector<std::string>> calls;
  if (co_await has_head(top)) {
    calls.push_back(with(words("HEAD")));
  } else {
    calls.push_back(with(words("--cached")));
    calls.push_back(with({}));
  }
  std::string text;
  for (auto& args : calls) {
    auto result = co_await run(top, Kind::reading, std::move(args), std::nullopt,
                               limits_.diff_bytes + 1, environment);
    if (result.exit_code != 0) throw run_failure(result, "diff", limits_.reading);
    text += result.out;
    truncated = truncated || result.out_truncated || text.size() > limits_.diff_bytes;
  }
  co_return capped_diff(std::move(text), truncated, limits_.diff_bytes);
}

asio::awaitable<json> Git::diff(const std::string& repository,
                                const std::optional<std::string>& file) {
  std::string top = co_await top_of(repository);
  std::optional<std::string> relative;
  if (file && !file->empty()) {
    std::string named = checked(repository, "path");
    relative = relative_to_top(*file, top, named, real_or_named(named));
  }
  auto held = co_await turn(top);
  bool truncated = false;
  auto environment = co_await unfiltered(top);
  std::string text = co_await diff_text(top, relative, environment, truncated);
  co_return json{{"diff", std::move(text)}, {"truncated", truncated}};
}

asio::awaitable<json> Git::changes(const std::string& repository) {
  std::string top = co_await top_of(repository);
  auto held = co_await turn(top);
  auto environment = co_await unfiltered(top);
  auto result = co_await porcelain_status(top, false, environment);
  bool truncated = false;
  std::string text = co_await diff_text(top, std::nullopt, environment, truncated);
  co_return change_list_json(parse_status(result.out), text);
}

asio::awaitable<void> Git::stage(const std::string& repository,
                                 const std::vector<std::string>& files) {
  if (files.empty()) throw Failure{Problem::bad_request, "No files to stage"};
  std::string top = co_await top_of(repository);
  std::string named = checked(repository, "path");
  std::string real = real_or_named(named);
  // The paths go to git on standard input, one after a NUL each: a list of any length fits,
  // where arguments end at the system's limit.
  std::string paths;
  for (const auto& file : files) {
    paths += relative_to_top(file, top, named, real);
    paths += '\0';
  }
  auto held = co_await turn(top);
  auto result =
      co_await run(top, Kind::changing,
                   words("add", "--pathspec-from-file=-", "--pathspec-file-nul"), std::move(paths));
  if (result.exit_code != 0) throw run_failure(result, "add", limits_.changing);
}

asio::awaitable<json> Git::commit(const std::string& repository, const std::string& message) {
  if (trimmed(message).empty()) throw Failure{Problem::bad_request, "message must not be empty"};
  if (message.find('\0') != std::string::npos) {
    throw Failure{Problem::bad_request, "message must not contain NUL"};
  }
  std::string top = co_await top_of(repository);
  auto held = co_await turn(top);
  auto result = co_await run(top, Kind::changing, words("commit", "--file=-"), message);
  if (result.exit_code != 0) throw run_failure(result, "commit", limits_.changing);
  auto head = co_await run(top, Kind::reading, words("rev-parse", "HEAD"));
  co_return json{{"hash", trimmed(head.out)}};
}

asio::awaitable<std::vector<std::string>> Git::first_push_target(const std::string& top) {
  auto upstream =
      co_await run(top, Kind::reading,
                   words("rev-parse", "--abbrev-ref", "--symbolic-full-name", "@{upstream}"));
  if (upstream.exit_code == 0) co_return words("push");
  auto branch =
      co_await run(top, Kind::reading, words("symbolic-ref", "--quiet", "--short", "HEAD"));
  if (branch.exit_code != 0) {
    throw Failure{Problem::bad_request, "HEAD is not on a branch: check out a branch to push it"};
  }
  auto listed = co_await run(top, Kind::reading, words("remote"));
  if (listed.exit_code != 0) throw run_failure(listed, "remote", limits_.reading);
  std::vector<std::string> remotes;
  for (std::size_t at = 0; at < listed.out.size();) {
    std::size_t end = std::min(listed.out.find('\n', at), listed.out.size());
    if (std::string name = trimmed(listed.out.substr(at, end - at)); !name.empty())
      remotes.push_back(std::move(name));
    at = end + 1;
  }
  if (remotes.empty())
    throw Failure{Problem::bad_request, "The repository has no remote to push to"};
  if (remotes.size() > 1) {
    throw Failure{Problem::bad_request,
                  "The branch has no upstream and the repository has several remotes: set its "
                  "upstream once with git push --set-upstream <remote>"};
  }
  // The branch of the same name there, whatever push.default says.
  std::string name = trimmed(branch.out);
  co_return words("push", "--set-upstream", remotes.front(),
                  "refs/heads/" + name + ":refs/heads/" + name);
}

asio::awaitable<void> Git::push(const std::string& repository) {
  std::string top = co_await top_of(repository);
  auto held = co_await turn(top);
  auto args = co_await first_push_target(top);
  auto result = co_await run(top, Kind::pushing, std::move(args));
  if (result.exit_code == 0) co_return;
  Failure failure = run_failure(result, "push", limits_.pushing);
  if (failure.problem == Problem::refused) failure.problem = Problem::upstream;
  throw failure;
}

}  // namespace sidecar::git
