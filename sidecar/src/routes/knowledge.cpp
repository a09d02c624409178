#include <array>

#include "agent/prompts.hpp"
#include "routes/routes.hpp"

namespace sidecar::routes {
namespace {

using http::Context;
using http::HttpError;
using http::Reply;
using http::Status;
using json = nlohmann::json;

// Knowledge types and the list each is answered in.
constexpr std::array<std::pair<const char*, const char*>, 5> kLists = {
    {{"decision", "decisions"},
     {"preference", "preferences"},
     {"workflow", "workflows"},
     {"error", "errors"},
     {"todo", "todos"}}};

std::optional<std::string> optional_text(const json& body, const char* name) {
  auto found = body.find(name);
  if (found == body.end() || found->is_null()) return std::nullopt;
  if (!found->is_string())
    throw HttpError{Status::bad_request, std::string(name) + " must be a text"};
  return found->get<std::string>();
}

std::string trimmed(const std::string& text) {
  auto start = text.find_first_not_of(" \t\r\n");
  if (start == std::string::npos) return {};
  return text.substr(start, text.find_last_not_of(" \t\r\n") - start + 1);
}

}  // namespace

void add_knowledge_routes(http::Router& router, Services& services) {
  using verb = http::bhttp::verb;
  auto& repository = services.repository;

  router.add(verb::get, "/knowledge", sync([&repository](Context&) {
               json out = json::object();
               for (const auto& [type, list] : kLists) out[list] = json::array();
               for (const auto& entry : repository.knowledge()) {
                 for (const auto& [type, list] : kLists) {
                   if (entry.type == type) out[list].push_back(store::to_json(entry));
                 }
               }
               return Reply::of(std::move(out));
             }));

  router.add(verb::post, "/knowledge/remember", sync([&repository](Context& context) {
               json body = context.body();
               std::string text = trimmed(optional_text(body, "text").value_or(""));
               if (text.empty()) throw HttpError{Status::bad_request, "text must not be empty"};
               std::string type = optional_text(body, "type").value_or("decision");
               bool known = false;
               for (const auto& [name, list] : kLists) known = known || type == name;
               if (!known) {
                 throw HttpError{Status::bad_request,
                                 "type must be one of decision, preference, workflow, error, todo"};
               }
               auto entry = repository.remember(type, text, optional_text(body, "source"));
               return Reply::of(store::to_json(entry));
             }));

  router.add(verb::post, "/knowledge/forget", sync([&repository](Context& context) {
               json body = context.body();
               auto id = optional_text(body, "id");
               auto text = optional_text(body, "text");
               if (!id && !text) throw HttpError{Status::bad_request, "id or text is needed"};
               auto forgotten = repository.forget(id, text);
               if (!forgotten) return Reply::of({{"message", "Kein passender Eintrag gefunden."}});
               return Reply::of({{"message", "Eintrag vergessen: " + *forgotten}});
             }));

  router.add(verb::get, "/knowledge/system-prompt", sync([&repository](Context&) {
               return Reply::of({{"content", agent::system_prompt(repository.config(),
                                                                  repository.knowledge())}});
             }));
}

}  // namespace sidecar::routes
