#include "http/body.hpp"

#include "http/types.hpp"

namespace sidecar::http {

std::optional<std::string> optional_text(const nlohmann::json& body, const char* name) {
  auto found = body.find(name);
  if (found == body.end() || found->is_null()) return std::nullopt;
  if (!found->is_string())
    throw HttpError{Status::bad_request, std::string(name) + " must be a text"};
  return found->get<std::string>();
}

std::string trimmed(std::string_view text) {
  auto start = text.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return {};
  return std::string(text.substr(start, text.find_last_not_of(" \t\r\n") - start + 1));
}

}  // namespace sidecar::http
