// Reading the members of a request body; a member of the wrong type is refused with 400 and
// the member's name.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace sidecar::http {

// The text member `name`; none when it is missing or null, 400 "<name> must be a text" when
// it is something else. For a member of an object inside the body, `within` names that object
// in the refusal: "inputs.<name> must be a text".
std::optional<std::string> optional_text(const nlohmann::json& body, const char* name,
                                         std::string_view within = {});
// The text member `name`, which must be there: 400 "<name> must be a text" when it is missing,
// null or something else.
std::string text(const nlohmann::json& body, const char* name);

// The true or false member `name`; none when it is missing or null, 400 "<name> must be true or
// false" when it is something else.
std::optional<bool> optional_flag(const nlohmann::json& body, const char* name);
// The true or false member `name`, which must be there.
bool flag(const nlohmann::json& body, const char* name);

// The text without the white space (blank, tab, line ends) around it.
std::string trimmed(std::string_view text);

}  // namespace sidecar::http
