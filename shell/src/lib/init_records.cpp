/*
 * Turns the start-up records into the JSON texts the page receives, and describes the same records
 * for the type registry. Names are spelled twice, once in the serialisers and once in the
 * descriptions, so a change to a phase or field must be made in both.
 */
#include "init_records.hpp"

#include <nlohmann/json.hpp>

namespace velmora {

using ordered_json = nlohmann::ordered_json;

namespace {

std::string compact(const ordered_json& value) {
  // Invalid UTF-8 in a URL or credential becomes a replacement character instead of an exception.
  return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

ordered_json optional_text(const std::optional<std::string>& text) {
  return text ? ordered_json(*text) : ordered_json(nullptr);
}

}  // namespace

std::string serialize_init_step(InitStep step) {
  switch (step) {
    case InitStep::ServerWaiting:
      return R"({"phase":"server_waiting"})";
    case InitStep::SqliteWaiting:
      return R"({"phase":"sqlite_waiting"})";
    case InitStep::Done:
      return R"({"phase":"done"})";
  }
  // Reached only by a value outside the enumerators, which then reads as done.
  return R"({"phase":"done"})";
}

std::string serialize_server_ready_data(const ServerReadyData& data) {
  // The ordered type keeps insertion order: url, username, password. Plain `json` would sort the
  // keys and put password first.
  ordered_json out;
  out["url"] = data.url;
  out["username"] = optional_text(data.username);
  out["password"] = optional_text(data.password);
  return compact(out);
}

std::string serialize_loading_window_complete(const LoadingWindowComplete&) {
  return "null";
}

fw::Result<LoadingWindowComplete> deserialize_loading_window_complete(std::string_view json) {
  // With exceptions off, malformed text yields a discarded value, which is tested next.
  auto value = nlohmann::json::parse(json, nullptr, false);
  if (value.is_discarded()) return fw::fail("payload is not JSON");
  // So `null` passes, while `{}` is valid JSON but refused.
  if (!value.is_null()) {
    return fw::fail("invalid type: expected unit struct LoadingWindowComplete");
  }
  return LoadingWindowComplete{};
}

TypeDescription describe_init_step() {
  TypeDescription type{"InitStep", "velmora_command_lib", TypeDescription::Kind::UnitEnum};
  type.tag = "phase";
  // The second text of each entry must equal what `serialize_init_step` writes under `phase`.
  type.variants = {{"ServerWaiting", "server_waiting", ""},
                   {"SqliteWaiting", "sqlite_waiting", ""},
                   {"Done", "done", ""}};
  return type;
}

TypeDescription describe_server_ready_data() {
  TypeDescription type{"ServerReadyData", "velmora_command_lib", TypeDescription::Kind::Record};
  type.fields = {{"url", "url", "string"},
                 {"username", "username", "string | null"},
                 {"password", "password", "string | null"}};
  return type;
}

TypeDescription describe_loading_window_complete() {
  return {"LoadingWindowComplete", "velmora_command_lib", TypeDescription::Kind::EmptyRecord};
}

}  // namespace velmora
