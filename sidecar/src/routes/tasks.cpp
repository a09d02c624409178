/*
 * Serves background tasks and cron schedules: adding and reading both, switching schedules on or
 * off, removing them, and listing watchers and hosts. The handlers check the form of a request
 * here, such as required texts, lengths and the model, then hand it to the shared TaskService,
 * which may still refuse it with a TaskError. The two add routes turn that error into an HTTP
 * answer through refusal. The service is held by reference and must outlive the router.
 */
#include "app/folders.hpp"
#include "http/body.hpp"
#include "routes/routes.hpp"
#include "tasks/service.hpp"

namespace sidecar::routes {
namespace {

using http::Context;
using http::HttpError;
using http::optional_text;
using http::Reply;
using http::Status;
using http::trimmed;
using json = nlohmann::json;
using tasks::TaskError;

// A required text, trimmed, not empty and within `limit` bytes.
std::string required_text(const json& body, const char* name, std::size_t limit) {
  // Trimming comes before both checks, so a text of spaces counts as empty and outer spaces do not
  // count towards the limit. A missing text takes the same path as an empty one.
  std::string value = trimmed(optional_text(body, name).value_or(""));
  if (value.empty()) throw HttpError{Status::bad_request, std::string(name) + " must not be empty"};
  if (value.size() > limit) {
    throw HttpError{Status::payload_too_large,
                    std::string(name) + " is longer than " + std::to_string(limit) + " bytes"};
  }
  return value;
}

// TooMany becomes 429, which tells the client to try later; each other kind becomes 400 with the
// service's own message.
HttpError refusal(const TaskError& error) {
  return {error.kind == TaskError::Kind::TooMany ? Status::too_many_requests : Status::bad_request,
          error.what()};
}

// The model a task asks for: {provider, model}, or a model "provider/model" alone.
void read_model(const json& body, tasks::NewTask& task) {
  auto provider = optional_text(body, "provider");
  auto model = optional_text(body, "model");
  // Empty texts are treated as absent from here on, so {"provider": "", "model": "a/b"} is read
  // like a model alone.
  if (provider && provider->empty()) provider.reset();
  if (model && model->empty()) model.reset();
  if (model && !provider) {
    auto slash = model->find('/');
    // The first slash divides the two, and both sides need text: "a/b/c" gives provider "a" and
    // model "b/c", while "b", "/b" and "a/" are refused.
    if (slash == std::string::npos || slash == 0 || slash + 1 == model->size()) {
      throw HttpError{Status::bad_request,
                      "model names its provider (\"provider/model\") when provider is absent"};
    }
    // The provider must be taken before the next line overwrites model, which still holds the
    // whole text here.
    provider = model->substr(0, slash);
    model = model->substr(slash + 1);
  } else if (provider && model && model->rfind(*provider + "/", 0) == 0) {
    model = model->substr(provider->size() + 1);
  }
  if (provider && !model) throw HttpError{Status::bad_request, "provider needs a model"};
  // The lengths, in bytes, are checked after the split, so each limit applies to the part that
  // will be stored.
  if ((provider && provider->size() > 200) || (model && model->size() > 500)) {
    throw HttpError{Status::bad_request, "provider or model is too long"};
  }
  // By now either both are set or neither is; with neither, the task names no model of its own.
  task.provider = provider;
  task.model = model;
}

}  // namespace

void add_task_routes(http::Router& router, Services& services) {
  using verb = http::bhttp::verb;
  auto& work = services.tasks;

  router.add(verb::post, "/agent/task", sync([&work](Context& context) {
               json body = context.body();
               tasks::NewTask task;
               task.description = required_text(body, "description", tasks::kDescriptionLimit);
               read_model(body, task);
               // A folder named by the request must exist and is stored in its canonical form. A
               // wrong one is refused instead of falling back to the default, so a task never runs
               // somewhere the caller did not ask for.
               if (context.directory && !context.directory->empty()) {
                 auto folder = canonical_folder(*context.directory);
                 if (!folder) {
                   throw HttpError{
                       Status::bad_request,
                       "The folder is not an existing absolute folder: " + *context.directory};
                 }
                 task.directory = *folder;
               } else {
                 task.directory = work.default_directory();
               }
               // Only TaskError is caught, so other exceptions pass on unchanged and are not
               // reported as the client's mistake.
               try {
                 return Reply::of(store::to_json(work.add(task)));
               } catch (const TaskError& error) {
                 throw refusal(error);
               }
             }));

  router.add(verb::get, "/agent/tasks", sync([&work](Context&) {
               json list = json::array();
               for (const auto& task : work.tasks()) list.push_back(store::to_json(task));
               return Reply::of(std::move(list));
             }));

  router.add(verb::get, "/agent/task/:id", sync([&work](Context& context) {
               auto task = work.task(context.param("id"));
               if (!task)
                 throw HttpError{Status::not_found, "No such task: " + context.param("id")};
               return Reply::of(store::to_json(*task));
             }));

  router.add(verb::post, "/agent/schedule", sync([&work](Context& context) {
               json body = context.body();
               std::string cron = required_text(body, "cron", tasks::kCronLimit);
               std::string description =
                   required_text(body, "description", tasks::kDescriptionLimit);
               // The name is optional, so it does not go through required_text, but it is trimmed
               // and held to the same limit as the description. This keeps the description a valid
               // fallback when the name is empty.
               std::string name = trimmed(optional_text(body, "name").value_or(""));
               if (name.size() > tasks::kDescriptionLimit) {
                 throw HttpError{
                     Status::payload_too_large,
                     "name is longer than " + std::to_string(tasks::kDescriptionLimit) + " bytes"};
               }
               if (name.empty()) name = description;
               try {
                 return Reply::of(store::to_json(work.add_schedule(name, cron, description)));
               } catch (const TaskError& error) {
                 throw refusal(error);
               }
             }));

  router.add(verb::get, "/agent/schedules", sync([&work](Context&) {
               json list = json::array();
               for (const auto& schedule : work.schedules())
                 list.push_back(store::to_json(schedule));
               return Reply::of(std::move(list));
             }));

  router.add(verb::patch, "/agent/schedule/:id", sync([&work](Context& context) {
               json body = context.body();
               bool enabled = http::flag(body, "enabled");
               // An empty result means there is no schedule with this id; otherwise the reply
               // shows the schedule as it is after the change.
               auto changed = work.set_schedule_enabled(context.param("id"), enabled);
               if (!changed) {
                 throw HttpError{Status::not_found, "No such schedule: " + context.param("id")};
               }
               return Reply::of(store::to_json(*changed));
             }));

  router.add(verb::delete_, "/agent/schedule/:id", sync([&work](Context& context) {
               if (!work.remove_schedule(context.param("id"))) {
                 throw HttpError{Status::not_found, "No such schedule: " + context.param("id")};
               }
               return Reply::of(json::object());
             }));

  router.add(verb::get, "/agent/watchers",
             sync([&work](Context&) { return Reply::of(work.watchers()); }));
  router.add(verb::get, "/agent/hosts",
             sync([&work](Context&) { return Reply::of(work.hosts()); }));
}

}  // namespace sidecar::routes
