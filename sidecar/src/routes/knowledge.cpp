/*
 * Lets a client read, add and forget knowledge entries and see the system prompt built from them.
 * The table kLists ties each type to the list it is answered in, and both the type check and the
 * grouping in GET /knowledge read it. Remember and forget check their input first and throw a 400
 * before the repository is called. The repository is the only shared state, so the list and the
 * prompt are built anew from it for each request.
 */
#include <array>

#include "agent/prompts.hpp"
#include "http/body.hpp"
#include "routes/routes.hpp"

namespace sidecar::routes {
namespace {

using http::Context;
using http::HttpError;
using http::optional_text;
using http::Reply;
using http::Status;
using http::trimmed;
using json = nlohmann::json;

// Knowledge types and the list each is answered in.
constexpr std::array<std::pair<const char*, const char*>, 5> kLists = {
    {{"decision", "decisions"},
     {"preference", "preferences"},
     {"workflow", "workflows"},
     {"error", "errors"},
     {"todo", "todos"}}};

bool known_type(const std::string& type) {
  for (const auto& [name, list] : kLists) {
    if (type == name) return true;
  }
  return false;
}

// Spells out the types by hand, so it must be changed together with kLists.
constexpr const char* kTypeError =
    "type must be one of decision, preference, workflow, error, todo";

// The entry a forget request names: by id (an entry listed without one is named
// "{type}:{text}"), else by its exact text, within the type when one is given.
store::KnowledgeRef knowledge_ref(const json& body) {
  auto id = optional_text(body, "id");
  auto text = optional_text(body, "text");
  auto type = optional_text(body, "type");
  // Checked before the entry is chosen, so an unknown type is refused even when an id is given and
  // the type would go unused.
  if (type && !known_type(*type)) throw HttpError{Status::bad_request, kTypeError};
  store::KnowledgeRef which;
  if (id && !id->empty()) {
    which.id = id;
    auto colon = id->find(':');
    if (colon != std::string::npos && known_type(id->substr(0, colon))) {
      which.type = id->substr(0, colon);
      which.text = id->substr(colon + 1);
    }
  } else if (text && !trimmed(*text).empty()) {
    // The type may be unset here, leaving the search open to entries of other types. An empty id
    // ends up in this branch too.
    which.type = type;
    which.text = trimmed(*text);
  } else {
    throw HttpError{Status::bad_request, "id or text is needed"};
  }
  return which;
}

}  // namespace

void add_knowledge_routes(http::Router& router, Services& services) {
  using verb = http::bhttp::verb;
  auto& repository = services.repository;

  router.add(verb::get, "/knowledge", sync([&repository](Context&) {
               json out = json::object();
               // Creates the lists up front, so a type without entries is answered as an empty
               // array instead of being absent.
               for (const auto& [type, list] : kLists) out[list] = json::array();
               for (const auto& entry : repository.knowledge()) {
                 for (const auto& [type, list] : kLists) {
                   // An entry whose type is not in kLists matches no row and is left out of the
                   // answer.
                   if (entry.type != type) continue;
                   // The list names the type; a `type` in an entry would read as a sub-type.
                   json item = store::to_json(entry);
                   item.erase("type");
                   out[list].push_back(std::move(item));
                 }
               }
               return Reply::of(std::move(out));
             }));

  router.add(verb::post, "/knowledge/remember", sync([&repository](Context& context) {
               json body = context.body();
               // A missing text becomes an empty one, so missing and blank texts are refused by
               // the same check.
               std::string text = trimmed(optional_text(body, "text").value_or(""));
               if (text.empty()) throw HttpError{Status::bad_request, "text must not be empty"};
               std::string type = optional_text(body, "type").value_or("decision");
               if (!known_type(type)) throw HttpError{Status::bad_request, kTypeError};
               auto entry = repository.remember(type, text, optional_text(body, "source"));
               return Reply::of(store::to_json(entry));
             }));

  router.add(verb::post, "/knowledge/forget", sync([&repository](Context& context) {
               json body = context.body();
               auto forgotten = repository.forget(knowledge_ref(body));
               // Finding nothing to forget is answered as a normal reply with a message, not as an
               // error status.
               if (!forgotten) return Reply::of({{"message", "Kein passender Eintrag gefunden."}});
               return Reply::of({{"message", "Eintrag vergessen: " + *forgotten}});
             }));

  // Exactly the system prompt every reply starts with: the character, then the memory.
  router.add(verb::get, "/knowledge/system-prompt", sync([&repository](Context&) {
               return Reply::of({{"content", agent::system_prompt(repository.config(),
                                                                  repository.knowledge())}});
             }));
}

}  // namespace sidecar::routes
