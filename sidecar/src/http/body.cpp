/*
 * Looks up one member of a parsed JSON body by name and checks its type before handing out a copy.
 * The optional readers answer nullopt for a missing or null member, while the required ones refuse
 * both. Each refusal is thrown as the HttpError that wrong_type builds, so callers need no error
 * path of their own. trimmed works on plain text and does not touch JSON.
 */
#include "http/body.hpp"

#include "http/types.hpp"

namespace sidecar::http {
namespace {

HttpError wrong_type(std::string_view within, const char* name, const char* kind) {
  std::string shown = within.empty() ? std::string(name) : std::string(within) + "." + name;
  return HttpError{Status::bad_request, shown + " must be " + kind};
}

}  // namespace

std::optional<std::string> optional_text(const nlohmann::json& body, const char* name,
                                         std::string_view within) {
  // find gives end() for a body that is not an object, so an array counts as lacking the member.
  auto found = body.find(name);
  if (found == body.end() || found->is_null()) return std::nullopt;
  if (!found->is_string()) throw wrong_type(within, name, "a text");
  return found->get<std::string>();
}

std::string text(const nlohmann::json& body, const char* name) {
  auto found = body.find(name);
  if (found == body.end() || !found->is_string()) throw wrong_type({}, name, "a text");
  return found->get<std::string>();
}

std::optional<bool> optional_flag(const nlohmann::json& body, const char* name) {
  auto found = body.find(name);
  if (found == body.end() || found->is_null()) return std::nullopt;
  if (!found->is_boolean()) throw wrong_type({}, name, "true or false");
  return found->get<bool>();
}

bool flag(const nlohmann::json& body, const char* name) {
  auto found = body.find(name);
  if (found == body.end() || !found->is_boolean()) throw wrong_type({}, name, "true or false");
  return found->get<bool>();
}

std::string trimmed(std::string_view text) {
  auto start = text.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return {};
  // A first non-blank exists here, so a last one does too: for " ab " the length is 2 - 1 + 1 = 2.
  return std::string(text.substr(start, text.find_last_not_of(" \t\r\n") - start + 1));
}

}  // namespace sidecar::http
