// The git and version-control routes. Reading routes name the repository by `path` (else the
// request's folder); changing routes by the body's `directory` and the request's folder, and
// refuse without one, so that nothing lands in a repository the client did not mean.
#include "git/git.hpp"

#include <charconv>

#include "http/body.hpp"
#include "routes/routes.hpp"

namespace sidecar::routes {
namespace {

using http::Context;
using http::HttpError;
using http::Reply;
using http::Status;
using json = nlohmann::json;
using verb = http::bhttp::verb;
namespace asio = http::asio;

// Used when limit is absent or empty.
constexpr int kDefaultLogLimit = 20;
// A larger limit is lowered to this instead of being refused.
constexpr int kLargestLogLimit = 1000;

// Refused operations count as the client's error (400), while trouble with the remote side gets a
// gateway status. Unavailable leaves the switch and becomes a 500.
Status status_of(git::Problem problem) {
  switch (problem) {
    case git::Problem::bad_request:
    case git::Problem::not_a_repository:
    case git::Problem::refused:
      return Status::bad_request;
    case git::Problem::not_found:
      return Status::not_found;
    case git::Problem::upstream:
      return Status::bad_gateway;
    case git::Problem::timed_out:
      return Status::gateway_timeout;
    case git::Problem::unavailable:
      break;
  }
  return Status::internal_server_error;
}

// Runs one git call and answers its result, or its failure with the matching status.
template <typename Work>
asio::awaitable<Reply> answer(Work work) {
  // The call to work and the wait for it both sit inside the try, so a Failure is caught whether
  // it is thrown at once or after a suspension. The callers' lambdas capture locals by reference,
  // which holds because each handler awaits answer directly and its frame stays alive until then.
  try {
    co_return Reply::of(co_await work());
  } catch (const git::Failure& failure) {
    throw HttpError{status_of(failure.problem), failure.message};
  }
}

// A non-empty path wins over the request's folder, and an empty one counts as absent: ?path= with
// folder /a gives /a. With neither, the request is refused.
std::string named_repository(const Context& context) {
  auto path = context.query_value("path");
  if (path && !path->empty()) return *path;
  if (context.directory) return *context.directory;
  throw HttpError{Status::bad_request, "The request names no repository (path)"};
}

// The repository of a change: the body's `directory` and the request's folder, which must
// agree when both are given.
std::string changed_repository(const Context& context, const json& body) {
  auto named = http::optional_text(body, "directory");
  // An empty directory counts as not given, so it falls back to the request's folder and cannot
  // cause a mismatch below.
  if (named && named->empty()) named.reset();
  // The two are compared as plain text, with no path normalisation: "/a" and "/a/" count as
  // different repositories and are refused.
  if (named && context.directory && *named != *context.directory) {
    throw HttpError{Status::bad_request,
                    "The body's directory and the request's folder name different repositories"};
  }
  // From here on, either both names agree or at most one was given, so the folder only fills a
  // gap.
  if (!named) named = context.directory;
  if (!named) {
    throw HttpError{Status::bad_request,
                    "The request names no repository (directory or x-velmora-directory)"};
  }
  return *named;
}

// Turns the query text into a limit from 1 to 1000: "50" gives 50 and "5000" gives 1000, while
// "0", "-3" and "abc" are refused.
int log_limit(const Context& context) {
  auto text = context.query_value("limit");
  if (!text || text->empty()) return kDefaultLogLimit;
  int value = 0;
  // NOLINTNEXTLINE(clang-analyzer-cplusplus.InnerPointer): optional's -> changes no text.
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  // from_chars stops at the first character that does not fit, so the end check is what refuses
  // "12x". A number too large for int sets ec and is refused too, not lowered to the maximum.
  if (ec != std::errc{} || end != text->data() + text->size() || value < 1) {
    throw HttpError{Status::bad_request, "limit must be a whole number above 0"};
  }
  return std::min(value, kLargestLogLimit);
}

// Takes the first of files and paths that is present and not null: {"files": null, "paths": ["a"]}
// gives ["a"]. An empty list passes and is returned empty; one entry that is not a text refuses
// the whole request.
std::vector<std::string> file_list(const json& body) {
  const json* files = nullptr;
  for (const char* name : {"files", "paths"}) {
    if (auto found = body.find(name); found != body.end() && !found->is_null()) {
      files = &*found;
      break;
    }
  }
  if (!files || !files->is_array()) throw HttpError{Status::bad_request, "files must be a list"};
  std::vector<std::string> out;
  for (const auto& file : *files) {
    if (!file.is_string()) throw HttpError{Status::bad_request, "files must be texts"};
    out.push_back(file.get<std::string>());
  }
  return out;
}

}  // namespace

void add_git_routes(http::Router& router, Services&) {
  // One Git object serves all these routes. Each handler holds its own shared_ptr, so the object
  // lives as long as any handler does.
  auto git = std::make_shared<git::Git>();

  // A lambda coroutine reads its captures through the lambda object, so the router must keep the
  // handler alive while a request is running. The same goes for the handlers below.
  router.add(verb::get, "/git/status", [git](Context& context) -> asio::awaitable<Reply> {
    std::string repository = named_repository(context);
    co_return co_await answer([&] { return git->status(repository); });
  });
  // Gives the same result as /git/status but takes the repository only from the request's folder;
  // a path in the query is not looked at.
  router.add(verb::get, "/vcs", [git](Context& context) -> asio::awaitable<Reply> {
    if (!context.directory) {
      throw HttpError{Status::bad_request, "The request names no repository (x-velmora-directory)"};
    }
    std::string repository = *context.directory;
    co_return co_await answer([&] { return git->status(repository); });
  });
  router.add(verb::get, "/git/log", [git](Context& context) -> asio::awaitable<Reply> {
    std::string repository = named_repository(context);
    int limit = log_limit(context);
    co_return co_await answer([&] { return git->log(repository, limit); });
  });
  router.add(verb::get, "/git/diff", [git](Context& context) -> asio::awaitable<Reply> {
    std::string repository = named_repository(context);
    // Left as an optional, so git->diff can tell a missing file name from a given one.
    auto file = context.query_value("file");
    co_return co_await answer([&] { return git->diff(repository, file); });
  });
  router.add(verb::get, "/vcs/diff", [git](Context& context) -> asio::awaitable<Reply> {
    auto mode = context.query_value("mode");
    // The mode may be left out, but when it is given only "git" passes.
    if (mode && *mode != "git") throw HttpError{Status::bad_request, "mode must be git"};
    if (!context.directory) {
      throw HttpError{Status::bad_request, "The request names no repository (x-velmora-directory)"};
    }
    std::string repository = *context.directory;
    co_return co_await answer([&] { return git->changes(repository); });
  });

  router.add(verb::post, "/git/stage", [git](Context& context) -> asio::awaitable<Reply> {
    json body = context.body();
    std::string repository = changed_repository(context, body);
    auto files = file_list(body);
    // The wrapper gives answer a JSON value to reply with: an empty object, produced only after
    // stage has finished. Push does the same.
    co_return co_await answer([&]() -> asio::awaitable<json> {
      co_await git->stage(repository, files);
      co_return json::object();
    });
  });
  router.add(verb::post, "/git/commit", [git](Context& context) -> asio::awaitable<Reply> {
    json body = context.body();
    std::string repository = changed_repository(context, body);
    // Read before answer is started, so a body refused here never reaches git.
    std::string text = http::text(body, "message");
    co_return co_await answer([&] { return git->commit(repository, text); });
  });
  router.add(verb::post, "/git/push", [git](Context& context) -> asio::awaitable<Reply> {
    json body = context.body();
    std::string repository = changed_repository(context, body);
    co_return co_await answer([&]() -> asio::awaitable<json> {
      co_await git->push(repository);
      co_return json::object();
    });
  });
}

}  // namespace sidecar::routes
