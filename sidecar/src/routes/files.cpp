// The file routes. Every form the interface may send (query or body, either field name) is read
// into the same arguments and runs through one function, so no form checks less than another.
#include "files/files.hpp"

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

// JSON escaping may double a file's size or more.
constexpr std::size_t kWriteBodyLimit = 16u << 20;

// What a route does, independent of its method and spelling; perform switches on it.
enum class Operation { list, read, write, mkdir, rename, remove };

// A small constant table, its fields in reading order.
// NOLINTNEXTLINE(clang-analyzer-optin.performance.Padding)
struct Form {
  verb method;
  const char* route;
  Operation operation;
};

// Rows may share an operation: GET /file and POST /fs/list both end in list. A write row has to be
// a POST, because content is read only from a body.
constexpr Form kForms[] = {
    {verb::get, "/fs/list", Operation::list},      {verb::post, "/fs/list", Operation::list},
    {verb::get, "/file", Operation::list},         {verb::get, "/fs/read", Operation::read},
    {verb::post, "/fs/read", Operation::read},     {verb::get, "/file/content", Operation::read},
    {verb::post, "/fs/write", Operation::write},   {verb::post, "/fs/mkdir", Operation::mkdir},
    {verb::post, "/fs/rename", Operation::rename}, {verb::delete_, "/fs/delete", Operation::remove},
    {verb::post, "/fs/delete", Operation::remove},
};

// The arguments of any form: `path` (also `from`, `dir`), `next` (also `to`), `content` (also
// `text`) and `create`, from the query of a GET or DELETE and from the body of a POST.
struct Arguments {
  std::optional<std::string> path;
  std::optional<std::string> next;
  std::optional<std::string> content;
  bool create = false;
};

// The first name that yields a value wins: {"from": "b", "path": "a"} gives "a", since path is
// asked for first. Presence decides, not content, so an optional holding an empty text also ends
// the search.
std::optional<std::string> body_text(const json& body, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (auto value = http::optional_text(body, name)) return value;
  }
  return std::nullopt;
}

// Same order rule as body_text, applied to the query: with ?dir=x&from=y the result is "y".
std::optional<std::string> query_text(const Context& context,
                                      std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (auto value = context.query_value(name)) return value;
  }
  return std::nullopt;
}

// For anything but a POST, content stays unset and create stays false, whatever the query holds.
Arguments arguments(const Context& context) {
  Arguments out;
  if (context.request.method() == verb::post) {
    json body = context.body();
    out.path = body_text(body, {"path", "from", "dir"});
    out.next = body_text(body, {"next", "to"});
    out.content = body_text(body, {"content", "text"});
    out.create = http::optional_flag(body, "create").value_or(false);
  } else {
    out.path = query_text(context, {"path", "from", "dir"});
    out.next = query_text(context, {"next", "to"});
  }
  return out;
}

// Returns a reference into the caller's optional, which must therefore outlive its use; perform
// keeps its Arguments for the whole call.
const std::string& required(const std::optional<std::string>& value, const char* name) {
  if (!value) throw HttpError{Status::bad_request, std::string(name) + " is missing"};
  return *value;
}

// Folds the file problems into HTTP statuses. Problems that share a status differ for the client
// only in the message that perform passes along.
Status status_of(files::Problem problem) {
  switch (problem) {
    case files::Problem::bad_request:
    case files::Problem::wrong_kind:
      return Status::bad_request;
    case files::Problem::outside:
    case files::Problem::denied:
      return Status::forbidden;
    case files::Problem::not_found:
      return Status::not_found;
    case files::Problem::exists:
    case files::Problem::not_empty:
      return Status::conflict;
    case files::Problem::too_large:
      return Status::payload_too_large;
    case files::Problem::binary:
      return Status::unsupported_media_type;
    case files::Problem::failed:
      break;
  }
  return Status::internal_server_error;
}

// Arguments are read first, then the root is opened, then the path is required, so a refused
// folder is reported before a missing path. Only files::Refusal is translated here; an HttpError
// thrown by required passes through unchanged.
Reply perform(Operation operation, const Context& context) {
  Arguments args = arguments(context);
  try {
    auto root = files::Root::open(context.directory);
    const std::string& path = required(args.path, "path");
    switch (operation) {
      case Operation::list:
        return Reply::json_text(files::list(root, path));
      case Operation::read:
        return Reply::of(files::read(root, path));
      case Operation::write:
        files::write(root, path, required(args.content, "content"), args.create);
        // Write, mkdir and remove leave the switch to share the answer below, which names the path
        // they worked on.
        break;
      case Operation::mkdir:
        files::make_directory(root, path);
        break;
      case Operation::rename:
        files::rename(root, path, required(args.next, "next"));
        // The client gets the new path, not the old one. Dereferencing next is valid because
        // required has just thrown if it was unset.
        return Reply::of({{"path", files::checked_path(*args.next)}});
      case Operation::remove:
        files::remove(root, path);
        break;
    }
    return Reply::of({{"path", files::checked_path(path)}});
  } catch (const files::Refusal& refusal) {
    throw HttpError{status_of(refusal.problem), refusal.message};
  }
}

}  // namespace

void add_file_routes(http::Router& router, Services&) {
  for (const Form& form : kForms) {
    // Copied into a local so that the handler captures the value itself and not the loop's
    // reference.
    Operation operation = form.operation;
    // Only writes carry file content, so only they get the larger limit of 16 << 20 = 16,777,216
    // bytes.
    std::size_t limit = operation == Operation::write ? kWriteBodyLimit : http::kDefaultBodyLimit;
    router.add(form.method, form.route,
               sync([operation](Context& context) { return perform(operation, context); }), limit);
  }
}

}  // namespace sidecar::routes
