/*
 * Puts the backup service behind four routes: status, list, a new backup and a restore. Each
 * handler calls the service inside a try block and passes a BackupError through refusal, so the
 * client gets a status that fits the kind of failure. Status and list are synchronous handlers;
 * the other two are coroutines that answer after the service call has finished. A successful
 * restore is also reported to the task service before the answer goes out.
 */
#include "backup/service.hpp"
#include "http/body.hpp"
#include "routes/routes.hpp"

namespace sidecar::routes {
namespace {

using backup::BackupError;
using http::Context;
using http::HttpError;
using http::Reply;
using http::Status;
using json = nlohmann::json;

HttpError refusal(const BackupError& error) {
  switch (error.kind) {
    case BackupError::Kind::BadRequest:
      return {Status::bad_request, error.what()};
    case BackupError::Kind::NotFound:
      return {Status::not_found, error.what()};
    case BackupError::Kind::Failed:
      // Failed shares the 500 below with any value outside the enumerators. Without a default
      // label, compilers can warn when a new kind is not handled.
      break;
  }
  return {Status::internal_server_error, error.what()};
}

}  // namespace

void add_backup_routes(http::Router& router, Services& services) {
  using verb = http::bhttp::verb;
  // The handlers capture these references and run after this function has returned, so the
  // services must outlive the router.
  auto& backups = services.backups;
  auto& agent_tasks = services.tasks;

  router.add(verb::get, "/backup/status", sync([&backups](Context& context) {
               try {
                 return Reply::of(backups.status(context.query_value("backupDir")));
               } catch (const BackupError& error) {
                 throw refusal(error);
               }
             }));

  router.add(verb::get, "/backup/list", sync([&backups](Context&) {
               try {
                 json list = json::array();
                 for (const auto& item : backups.list()) list.push_back(backup::to_json(item));
                 return Reply::of(std::move(list));
               } catch (const BackupError& error) {
                 throw refusal(error);
               }
             }));

  // Answers once the copy is written and checked.
  router.add(verb::post, "/backup/now",
             [&backups](Context& context) -> http::asio::awaitable<Reply> {
               json body = context.body();
               auto folder = http::optional_text(body, "backupDir");
               // Declared outside the try so that it can be used after it. The catch always
               // throws, so the value is set whenever the reply is built.
               std::optional<backup::BackupInfo> made;
               try {
                 made = co_await backups.back_up(folder);
               } catch (const BackupError& error) {
                 throw refusal(error);
               }
               co_return Reply::of(backup::to_json(*made));
             });

  router.add(verb::post, "/backup/restore",
             [&backups, &agent_tasks](Context& context) -> http::asio::awaitable<Reply> {
               json body = context.body();
               // A missing timestamp reaches parse_time as null, so absent and unreadable values
               // are judged in one place.
               auto timestamp = backup::parse_time(body.value("timestamp", json()));
               if (!timestamp) {
                 throw HttpError{Status::bad_request,
                                 "timestamp must be an ISO 8601 time in UTC or milliseconds"};
               }
               std::optional<backup::RestoreOutcome> outcome;
               try {
                 outcome = co_await backups.restore(*timestamp);
               } catch (const BackupError& error) {
                 throw refusal(error);
               }
               // Reached only when the restore succeeded, since a BackupError has already left the
               // handler as an HttpError.
               agent_tasks.restored();
               co_return Reply::of({{"success", true},
                                    {"restored", backup::to_json(outcome->restored)},
                                    {"safety_backup", backup::to_json(outcome->safety)}});
             });
}

}  // namespace sidecar::routes
