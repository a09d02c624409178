/*
 * Reads arguments out of a plugin call's JSON payload and sends answers back through its
 * responder. The typed readers build on argument(), which turns a raw body, a non-object or an
 * absent key into JSON null, so they fail with one "invalid args" message for both missing and
 * mistyped values.
 */
#include "plugins.hpp"

namespace velmora::fw::plugins {

namespace {
// Lives as long as the program because argument() returns references to it.
const nlohmann::json kNull;
}

const nlohmann::json& argument(const PluginCall& call, std::string_view key) {
  const auto* json = std::get_if<nlohmann::json>(&call.request.payload);
  if (json == nullptr || !json->is_object()) return kNull;
  auto found = json->find(key);
  return found == json->end() ? kNull : *found;
}

Result<std::string> text_argument(const PluginCall& call, std::string_view key) {
  const auto& value = argument(call, key);
  if (!value.is_string()) {
    return fail("invalid args `" + std::string(key) + "` for command `" +
                std::string(call.command) + "`: expected a string");
  }
  return value.get<std::string>();
}

Result<std::uint64_t> number_argument(const PluginCall& call, std::string_view key) {
  const auto& value = argument(call, key);
  // A signed integer passes when it is not negative: 5 is accepted, -1 and 2.0 are refused.
  if (!value.is_number_unsigned() &&
      !(value.is_number_integer() && value.get<std::int64_t>() >= 0)) {
    return fail("invalid args `" + std::string(key) + "` for command `" +
                std::string(call.command) + "`: expected a non-negative integer");
  }
  return value.get<std::uint64_t>();
}

void resolve_json(PluginCall& call, const nlohmann::json& value) {
  call.request.responder.resolve(
      value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void resolve_null(PluginCall& call) {
  call.request.responder.resolve("null");
}

void reject(PluginCall& call, const std::string& message) {
  call.request.responder.reject(message);
}

}  // namespace velmora::fw::plugins
