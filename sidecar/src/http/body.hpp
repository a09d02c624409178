// Reading the members of a request body; a member of the wrong type is refused with 400.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace sidecar::http {

// The text member `name`; none when it is missing or null, 400 "<name> must be a text" when
// it is something else.
std::optional<std::string> optional_text(const nlohmann::json& body, const char* name);

// The text without the white space (blank, tab, line ends) around it.
std::string trimmed(std::string_view text);

}  // namespace sidecar::http
