/*
 * Writes a sign-in summary as JSON text and describes the same shape as a record type for the
 * registry. The key names and their order are spelled out by hand in both functions, so a field
 * added or renamed in one has to be changed in the other.
 */
#include "claude_import_result.hpp"

#include <nlohmann/json.hpp>

namespace velmora::credentials {

namespace {

nlohmann::ordered_json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

}  // namespace

std::string serialize_claude_import_result(const ClaudeImportResult& result) {
  // An ordered object keeps the keys in insertion order; the plain json type would sort them by
  // name.
  nlohmann::ordered_json out;
  out["source"] = result.source;
  out["provider"] = result.provider;
  out["format"] = result.format;
  out["hasAccessToken"] = result.has_access_token;
  out["hasRefreshToken"] = result.has_refresh_token;
  out["expiresAt"] = optional_text(result.expires_at);
  out["account"] = optional_text(result.account);
  out["tokenFields"] = result.token_fields;
  out["modifiedMs"] = optional_text(result.modified_ms);
  // Bytes that are not valid UTF-8 come out as U+FFFD; with the default handler, dump would throw
  // on them.
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

TypeDescription describe_claude_import_result() {
  TypeDescription type{"ClaudeImportResult", "velmora_command_lib::credentials",
                       TypeDescription::Kind::Record};
  type.fields = {{"source", "source", "string"},
                 {"provider", "provider", "string"},
                 {"format", "format", "string"},
                 {"has_access_token", "hasAccessToken", "boolean"},
                 {"has_refresh_token", "hasRefreshToken", "boolean"},
                 {"expires_at", "expiresAt", "string | null"},
                 {"account", "account", "string | null"},
                 {"token_fields", "tokenFields", "string[]"},
                 {"modified_ms", "modifiedMs", "string | null"}};
  return type;
}

}  // namespace velmora::credentials
