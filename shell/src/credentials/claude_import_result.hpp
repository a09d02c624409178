// The summary of the first Claude credential file found: where it lies, its layout, which
// tokens it holds and under which key names. It never carries a token's value.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lib/type_registry.hpp"

namespace velmora::credentials {

struct ClaudeImportResult {
  std::string source;
  std::string provider;
  std::string format;
  bool has_access_token = false;
  bool has_refresh_token = false;
  std::optional<std::string> expires_at;
  std::optional<std::string> account;
  std::vector<std::string> token_fields;
  std::optional<std::string> modified_ms;

  bool operator==(const ClaudeImportResult&) const = default;
};

// One compact JSON object with the nine camelCase keys in declaration order; absent optional
// texts are written as null.
std::string serialize_claude_import_result(const ClaudeImportResult& result);
TypeDescription describe_claude_import_result();

}  // namespace velmora::credentials
