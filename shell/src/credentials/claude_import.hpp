// The search for an existing Claude sign-in among five known credential files under the
// user's profile folder. Files are only read: nothing is written and no folder is created.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "claude_import_result.hpp"
#include "framework/result.hpp"

namespace velmora::credentials {

// The summary of the first candidate that holds an access or refresh token. A present file
// that cannot be read ends the search; one that is no JSON or holds no token is passed over
// and the earliest such message is the error when nothing is found. `profile_folder` is none
// when the profile cannot be determined.
fw::Result<ClaudeImportResult> import_claude_credentials(
    const std::optional<std::string>& profile_folder);

// The candidate files under `profile_folder`, in search order.
std::vector<std::string> credential_candidates(std::string_view profile_folder);

// One JSON value with nothing after it, at most 127 levels deep. The error describes where
// parsing failed and never quotes the text.
fw::Result<nlohmann::json> parse_credential_json(std::string_view text);

// None when the file's credential object holds neither an access nor a refresh token.
std::optional<ClaudeImportResult> parse_credential_file(const std::string& path,
                                                        const nlohmann::json& root);

// Key names are compared with A to Z folded to a to z.
bool has_any_key(const nlohmann::json& value, const std::vector<std::string_view>& names);
std::optional<std::string> find_value_text(const nlohmann::json& value,
                                           const std::vector<std::string_view>& names);
void collect_token_fields(const nlohmann::json& value, std::vector<std::string>& fields);

}  // namespace velmora::credentials
