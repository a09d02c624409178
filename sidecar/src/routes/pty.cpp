/*
 * Maps HTTP calls to terminals: POST /pty creates one, PUT resizes it, DELETE ends it, and a
 * websocket connects to it by id. POST /shell/exec runs a single command instead and answers with
 * its result, without using the terminal table. The helpers turn JSON into typed options or throw
 * HttpError, so bad input is refused before a terminal or command starts. Resize, end and connect
 * pass the caller's principal along with the id. The handlers hold the Terminals object by
 * reference, so it must outlive the router.
 */
#include <boost/asio/this_coro.hpp>

#include "app/paths.hpp"
#include "http/body.hpp"
#include "process/child.hpp"
#include "routes/routes.hpp"
#include "terminal/bridge.hpp"
#include "terminal/exec.hpp"

namespace sidecar::routes {
namespace {

using http::Context;
using http::HttpError;
using http::optional_text;
using http::Reply;
using http::Status;
using json = nlohmann::json;

// The folder a terminal starts in: the home folder for none or "~", "~/..." below it, and a
// relative path from it; it must be an existing folder.
std::filesystem::path terminal_folder(const std::optional<std::string>& cwd) {
  auto home = home_folder().value_or("/");
  std::filesystem::path folder = home;
  // The path join drops its left side when the right side is absolute, so an absolute result of
  // expand_home replaces home, while "src" under "/home/me" becomes "/home/me/src".
  if (cwd && !cwd->empty()) folder = home / terminal::expand_home(*cwd, home);
  std::error_code ec;
  // canonical fails on a path that does not exist and resolves links and ".." in one that does.
  // The error code form turns that failure into the 400 below instead of a filesystem exception.
  auto resolved = std::filesystem::canonical(folder, ec);
  if (ec || !std::filesystem::is_directory(resolved, ec))
    throw HttpError{Status::bad_request, "cwd is not a folder: " + folder.string()};
  return resolved;
}

// Reads one side of the terminal size. A missing key, text or a fraction such as 80.5 is refused,
// and the upper bound of 10000 is what lets the final cast to unsigned short keep its value.
unsigned short dimension(const json& size, const char* name) {
  auto found = size.find(name);
  if (found == size.end() || !found->is_number_integer() || found->get<long long>() < 1 ||
      found->get<long long>() > 10000)
    throw HttpError{Status::bad_request,
                    std::string("size.") + name + " must be a whole number from 1 to 10000"};
  return static_cast<unsigned short>(found->get<long long>());
}

// Requests are read apart from the coroutines (the coroutine rule, docs/ARCHITECTURE.md).
terminal::Terminals::Options terminal_options(const Context& context) {
  json body = context.body();
  // Only an absent title becomes "Terminal"; whatever text optional_text returns is kept as it is.
  return {context.principal, optional_text(body, "title").value_or("Terminal"),
          terminal_folder(optional_text(body, "cwd")),
          process::child_environment({"TERM=xterm-256color"})};
}

terminal::Command parse_command(const Context& context) {
  json body = context.body();
  terminal::Command command;
  command.cmd = optional_text(body, "cmd").value_or("");
  if (command.cmd.empty()) throw HttpError{Status::bad_request, "cmd must not be empty"};
  // A missing or null args means no arguments. One element that is not text refuses the whole
  // list, so ["-n", 5] runs nothing.
  if (auto args = body.find("args"); args != body.end() && !args->is_null()) {
    if (!args->is_array()) throw HttpError{Status::bad_request, "args must be a list of texts"};
    for (const auto& arg : *args) {
      if (!arg.is_string()) throw HttpError{Status::bad_request, "args must be a list of texts"};
      command.args.push_back(arg.get<std::string>());
    }
  }
  // Unlike the folder of a terminal, this cwd is not resolved or checked here; an absent one is
  // handed on as empty text.
  command.cwd = optional_text(body, "cwd").value_or("");
  return command;
}

// The variant holds either the new terminal or an error text. The text becomes the message of a
// 500, since the request itself was already checked by terminal_options.
Reply created_reply(
    const std::variant<std::shared_ptr<const terminal::Terminal>, std::string>& created) {
  if (auto* error = std::get_if<std::string>(&created))
    throw HttpError{Status::internal_server_error, *error};
  const auto& terminal = *std::get<std::shared_ptr<const terminal::Terminal>>(created);
  return Reply::of(
      {{"id", terminal.id}, {"title", terminal.title}, {"cwd", terminal.cwd.string()}});
}

}  // namespace

void add_pty_routes(http::Router& router, Services& services) {
  using verb = http::bhttp::verb;
  auto& terminals = services.terminals;

  router.add(verb::post, "/pty", [&terminals](Context& context) -> http::asio::awaitable<Reply> {
    auto options = terminal_options(context);
    auto executor = co_await http::asio::this_coro::executor;
    co_return created_reply(terminals.create(executor, std::move(options)));
  });

  router.add(verb::put, "/pty/:id", sync([&terminals](Context& context) {
               json body = context.body();
               auto size = body.find("size");
               if (size == body.end() || !size->is_object())
                 throw HttpError{Status::bad_request, "size must be an object {cols, rows}"};
               // Both sides are checked before the terminal is looked up, so a bad size for an
               // unknown id answers 400, not 404.
               terminal::Size wanted{dimension(*size, "cols"), dimension(*size, "rows")};
               if (!terminals.resize(context.param("id"), context.principal, wanted))
                 throw HttpError{Status::not_found, "No such terminal: " + context.param("id")};
               return Reply::of(json::object());
             }));

  router.add(verb::delete_, "/pty/:id", sync([&terminals](Context& context) {
               if (!terminals.end(context.param("id"), context.principal))
                 throw HttpError{Status::not_found, "No such terminal: " + context.param("id")};
               return Reply::of(json::object());
             }));

  router.add_websocket("/pty/:id/connect", [&terminals](http::Upgrade& upgrade) {
    return terminal::connect(terminals, upgrade.params.at("id"), upgrade.principal);
  });

  router.add(verb::post, "/shell/exec", [](Context& context) -> http::asio::awaitable<Reply> {
    auto command = parse_command(context);
    co_return Reply::of(
        co_await terminal::run_command(std::move(command), terminal::default_limits()));
  });
}

}  // namespace sidecar::routes
