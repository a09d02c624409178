/*
 * Serves chat sessions: listing, creating, changing, deleting and forking them, reading their
 * messages, and sending prompts to the agent engine. The helpers turn query parameters into the
 * repository's query types and throw HttpError for values they cannot accept. Stored data comes
 * from the Repository, while running work belongs to the Engine, so delete and abort have to speak
 * to the engine as well. A prompt is passed whole to chat::stream_reply, and lists go out as ready
 * JSON text rather than being parsed and written again.
 */
#include <charconv>
#include <cmath>

#include "app/folders.hpp"
#include "chat/stream_reply.hpp"
#include "http/body.hpp"
#include "routes/routes.hpp"

namespace sidecar::routes {
namespace {

using http::Context;
using http::HttpError;
using http::Reply;
using http::Status;
using json = nlohmann::json;

// 32 << 20 is 33,554,432 bytes, or 32 MiB. It applies to the prompt route only, which passes it
// when it is registered.
constexpr std::size_t kPromptBodyLimit = 32 << 20;  // images travel as data URLs

// The latest time a JavaScript Date holds, in milliseconds since 1970.
constexpr std::int64_t kLatestTime = 8'640'000'000'000'000;

// A stored time: whole milliseconds from 1970 to the latest date the interface can show.
std::optional<std::int64_t> milliseconds(const json& value) {
  // The JSON library also calls unsigned numbers integers, so this test must come first. The
  // comparison is made unsigned, before the cast, so a value above the signed range is refused
  // instead of turning negative.
  if (value.is_number_unsigned()) {
    auto time = value.get<std::uint64_t>();
    if (time <= static_cast<std::uint64_t>(kLatestTime)) return static_cast<std::int64_t>(time);
  } else if (value.is_number_integer()) {
    auto time = value.get<std::int64_t>();
    if (time >= 0 && time <= kLatestTime) return time;
  } else if (value.is_number_float()) {
    // 1e12 and 1700000000000.0 are whole numbers too.
    double time = value.get<double>();
    // The limit is below 2^53, so a double holds it and every whole number under it exactly. 1e12
    // passes, while 1.5 differs from its truncated value and is refused.
    if (time >= 0 && time <= static_cast<double>(kLatestTime) && std::trunc(time) == time)
      return static_cast<std::int64_t>(time);
  }
  return std::nullopt;
}

// Gives no value for a missing or empty parameter and throws a 400 for anything that is not wholly
// a number from 0 up.
std::optional<std::int64_t> query_number(const Context& context, const std::string& name) {
  auto text = context.query_value(name);
  if (!text || text->empty()) return std::nullopt;
  std::int64_t value = 0;
  // NOLINTNEXTLINE(clang-analyzer-cplusplus.InnerPointer): optional's -> changes no text.
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  // from_chars stops at the first character it cannot use, so "12a" parses as 12 and is caught by
  // the end check. Too large a number sets ec, "-5" is caught by the sign test, and "+5" fails
  // because from_chars takes no plus sign.
  if (ec != std::errc{} || end != text->data() + text->size() || value < 0) {
    throw HttpError{Status::bad_request, name + " must be a whole number"};
  }
  return value;
}

// Only the exact texts "true" and "1" switch a flag on. Others, such as "TRUE" or "yes", count as
// off and raise no error.
bool query_flag(const Context& context, const std::string& name) {
  auto text = context.query_value(name);
  return text && (*text == "true" || *text == "1");
}

// The caller chooses the directory, since the two list routes take it from different places. It is
// compared by its folder_key, and an empty one filters nothing.
store::SessionQuery list_query(const Context& context, std::optional<std::string> directory) {
  store::SessionQuery query;
  if (directory && !directory->empty()) query.directory = folder_key(*directory);
  query.search = context.query_value("search");
  query.roots_only = query_flag(context, "roots");
  query.include_archived = query_flag(context, "archived");
  auto limit = query_number(context, "limit");
  // A limit of 0 means no limit here, unlike in message_query, where it is an error.
  if (limit && *limit > 0) query.limit = limit;
  return query;
}

// The part of a session's messages that the query names: `after` or `before` a message id
// (not both) and at most `limit` of them. Nothing named means the whole list.
store::MessageQuery message_query(const Context& context) {
  auto message_id = [&context](const std::string& name) {
    auto id = context.query_value(name);
    // An id that is present but empty is refused, as ignoring it would quietly return the whole
    // list instead of a part.
    if (id && id->empty()) throw HttpError{Status::bad_request, name + " must name a message"};
    return id;
  };
  store::MessageQuery query{message_id("after"), message_id("before"), std::nullopt};
  if (query.after && query.before)
    throw HttpError{Status::bad_request, "after and before cannot be used together"};
  // Presence is tested apart from the value because query_number gives nothing for both a missing
  // and an empty limit. So "limit=" and "limit=0" answer 400, while leaving it out sets no limit.
  if (context.query_value("limit")) {
    query.limit = query_number(context, "limit");
    if (!query.limit || *query.limit < 1)
      throw HttpError{Status::bad_request, "limit must be a whole number from 1"};
  }
  return query;
}

// Returns a copy of the session's row or throws a 404. Several routes call it only for that check
// and drop the row.
store::SessionRow existing(store::Repository& repository, const std::string& id) {
  auto session = repository.session(id);
  if (!session) throw HttpError{Status::not_found, "Session not found: " + id};
  return *session;
}

}  // namespace

void add_session_routes(http::Router& router, Services& services) {
  using verb = http::bhttp::verb;
  auto& repository = services.repository;

  // The sessions of the request's directory (header or query), else all of them.
  router.add(
      verb::get, "/session", sync([&repository](Context& context) {
        return Reply::json_text(*repository.session_list(list_query(context, context.directory)));
      }));
  // Every directory's sessions; only the query parameter narrows them.
  router.add(verb::get, "/experimental/session", sync([&repository](Context& context) {
               return Reply::json_text(
                   *repository.session_list(list_query(context, context.query_value("directory"))));
             }));

  router.add(verb::post, "/session", sync([&repository](Context& context) {
               json body = context.body();
               std::string title = store::kUntitledSession;
               if (auto given = http::optional_text(body, "title"); given && !given->empty())
                 title = *given;
               // The session keeps the folder it was made in; later calls name it by id only.
               std::string directory;
               if (context.directory && !context.directory->empty()) {
                 auto folder = canonical_folder(*context.directory);
                 if (!folder) {
                   throw HttpError{
                       Status::bad_request,
                       "directory must be an existing absolute folder: " + *context.directory};
                 }
                 directory = *folder;
               }
               auto row = repository.create_session(title, directory);
               return Reply::of(store::to_json(row));
             }));

  router.add(verb::get, "/session/:id", sync([&repository](Context& context) {
               return Reply::of(store::to_json(existing(repository, context.param("id"))));
             }));

  router.add(verb::patch, "/session/:id", sync([&repository](Context& context) {
               json body = context.body();
               store::SessionChange change;
               if (auto title = http::optional_text(body, "title")) {
                 // This only refuses a title made of nothing but spaces, tabs and line breaks. A
                 // title with other characters is stored as sent, outer spaces included.
                 if (title->find_first_not_of(" \t\r\n") == std::string::npos) {
                   throw HttpError{Status::bad_request, "title must not be empty"};
                 }
                 change.title = *title;
               }
               if (auto time = body.find("time"); time != body.end() && !time->is_null()) {
                 if (!time->is_object())
                   throw HttpError{Status::bad_request, "time must be an object"};
                 // There are three cases: a missing key leaves change.archived untouched, null
                 // sets it to an empty time, and a number sets it to that time. So {"time": {}}
                 // changes nothing about archiving.
                 if (auto archived = time->find("archived"); archived != time->end()) {
                   if (archived->is_null()) {
                     change.archived = std::optional<std::int64_t>{};
                   } else if (auto when = milliseconds(*archived)) {
                     change.archived = std::optional<std::int64_t>{*when};
                   } else {
                     throw HttpError{Status::bad_request,
                                     "time.archived must be a time in milliseconds or null"};
                   }
                 }
               }
               auto row = repository.update_session(context.param("id"), change);
               if (!row)
                 throw HttpError{Status::not_found, "Session not found: " + context.param("id")};
               return Reply::of(store::to_json(*row));
             }));

  router.add(verb::delete_, "/session/:id", sync([&services](Context& context) {
               const auto& id = context.param("id");
               // The engine is told to abort before the session is deleted, so running work is not
               // left to go on after its session has gone. Whether anything was running does not
               // matter here, and the abort is sent even if the delete then answers 404.
               services.engine.abort(id);
               if (!services.repository.delete_session(id)) {
                 throw HttpError{Status::not_found, "Session not found: " + id};
               }
               return Reply::of(json::object());
             }));

  router.add(
      verb::get, "/session/:id/message", sync([&repository](Context& context) {
        const auto& id = context.param("id");
        // Checked first, so an unknown session answers 404 even when the query is wrong too.
        existing(repository, id);
        auto query = message_query(context);
        std::string text;
        // With nothing named, the whole list is read by the call that has no "not found" result.
        // The other call returns an empty optional when the message the query names is not in this
        // session.
        if (!query.after && !query.before && !query.limit) {
          text = repository.messages_json(id);
        } else {
          auto part = repository.messages_json(id, query);
          if (!part) {
            throw HttpError{Status::not_found, "Message not found in this session: " +
                                                   query.after.value_or(*query.before)};
          }
          text = std::move(*part);
        }
        // Sent as stored: a long session's list is never held as a JSON tree.
        return Reply::file(
            {"application/json; charset=utf-8", std::move(text), {{"Cache-Control", "no-store"}}});
      }));

  router.add(
      verb::post, "/session/:id/message",
      [&services](Context& context) { return chat::stream_reply(context, services.engine); },
      kPromptBodyLimit);

  router.add(verb::post, "/session/:id/abort", sync([&services](Context& context) {
               const auto& id = context.param("id");
               existing(services.repository, id);
               // The session must exist, but it need not be running: the reply is 200 either way
               // and "aborted" carries the engine's answer.
               return Reply::of({{"aborted", services.engine.abort(id)}});
             }));

  router.add(
      verb::post, "/session/:id/fork", sync([&repository](Context& context) {
        json body = context.body();
        auto message_id = http::optional_text(body, "messageID");
        auto result = repository.fork_session(context.param("id"), message_id);
        // NoSession is told apart by name and any other fork error is reported as a missing
        // message. That branch reads *message_id, so it relies on such an error arising only when
        // messageID was sent.
        if (auto* error = std::get_if<store::ForkError>(&result)) {
          if (*error == store::ForkError::NoSession) {
            throw HttpError{Status::not_found, "Session not found: " + context.param("id")};
          }
          throw HttpError{Status::not_found, "Message not found in this session: " + *message_id};
        }
        return Reply::of(store::to_json(std::get<store::SessionRow>(result)));
      }));

  // A session that never ran a goal workflow has none: 404, never an empty 200.
  auto workflow = sync([&services](Context& context) -> Reply {
    const auto& id = context.param("id");
    existing(services.repository, id);
    auto status = services.engine.workflow(id);
    if (!status) throw HttpError{Status::not_found, "No workflow for session " + id};
    return Reply::of(std::move(*status));
  });
  router.add(verb::get, "/session/:id/workflow", workflow);
  router.add(verb::get, "/agent/workflow/:id", workflow);
}

}  // namespace sidecar::routes
