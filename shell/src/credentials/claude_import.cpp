#include "claude_import.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <span>

#include "os/files.hpp"
#include "os/paths.hpp"
#include "text/text.hpp"

namespace velmora::credentials {

namespace {

using nlohmann::json;

struct Candidate {
  std::initializer_list<std::string_view> components;
};

const std::array<Candidate, 5> kCandidates = {{
    {{".velmora", "claude_credentials.json"}},
    {{".local", "share", "velmora", "auth.json"}},
    {{".local", "share", "harnwell", "auth.json"}},
    {{".claude", ".credentials.json"}},
    {{".config", "claude", "claude_credentials.json"}},
}};

constexpr std::string_view kNothingFound =
    "No Claude credentials found. Checked ~/.velmora/claude_credentials.json, "
    "~/.local/share/velmora/auth.json, ~/.local/share/harnwell/auth.json, "
    "~/.claude/.credentials.json, and ~/.config/claude/claude_credentials.json";

constexpr std::array<std::string_view, 3> kProviderKeys = {"anthropic", "claude", "credentials"};
constexpr std::array<std::string_view, 4> kAccessNames = {"access", "access_token",
                                                          "oauth_access_token", "token"};
constexpr std::array<std::string_view, 3> kRefreshNames = {"refresh", "refresh_token",
                                                           "oauth_refresh_token"};
constexpr std::array<std::string_view, 4> kExpiryNames = {"expires", "expires_at", "expiry",
                                                          "expiration"};
constexpr std::array<std::string_view, 5> kAccountNames = {"email", "account", "account_email",
                                                           "login", "username"};

// Arrays and objects may nest 127 levels deep; the 128th is refused.
constexpr int kMaxDepth = 127;

struct TooDeep {};

bool matches_any(std::string_view key, std::span<const std::string_view> names) {
  std::string folded = text::ascii_lowercase(key);
  return std::find(names.begin(), names.end(), folded) != names.end();
}

// Whole components from the end, exactly; "/" and "\" both separate.
bool ends_with_components(std::string_view path, std::initializer_list<std::string_view> tail) {
  std::vector<std::string_view> components;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      if (i > start) components.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  if (components.size() < tail.size()) return false;
  return std::equal(tail.begin(), tail.end(),
                    components.end() - static_cast<std::ptrdiff_t>(tail.size()));
}

std::string file_format(std::string_view path, const json& root) {
  if (ends_with_components(path, {".local", "share", "velmora", "auth.json"}))
    return "velmora_auth";
  if (ends_with_components(path, {".local", "share", "harnwell", "auth.json"}))
    return "harnwell_auth";
  if (root.is_object() && root.contains("anthropic")) return "provider_auth";
  return "claude_credentials";
}

const json& provider_object(const json& root) {
  if (root.is_object()) {
    for (auto key : kProviderKeys) {
      auto found = root.find(key);
      if (found != root.end()) return *found;
    }
  }
  return root;
}

// Milliseconds since 1970 as digits; none before 1970.
std::optional<std::string> modified_ms(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || info.st_mtim.tv_sec < 0) return std::nullopt;
  long long ms =
      static_cast<long long>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
  return std::to_string(ms);
}

// The whole file, which must be valid UTF-8; the error is the reason it could not be read.
fw::Result<std::string> read_text_file(const std::string& path) {
  auto content = os::read_whole_file(path);
  if (!content) return content;
  if (!text::is_valid_utf8(*content)) return fw::fail("stream did not contain valid UTF-8");
  return content;
}

// The reader's description without the "last read" part, which would quote the file's text
// (possibly a token) into a message the page shows.
std::string describe_parse_error(const json::parse_error& error) {
  std::string text = error.what();
  if (text.starts_with("[json.exception.")) {
    std::size_t end = text.find("] ");
    if (end != std::string::npos) text.erase(0, end + 2);
  }
  std::size_t quoted = text.find("; last read: '");
  if (quoted != std::string::npos) text.resize(quoted);
  return text;
}

}  // namespace

std::vector<std::string> credential_candidates(std::string_view profile_folder) {
  std::vector<std::string> paths;
  for (const auto& candidate : kCandidates) {
    std::string path(profile_folder);
    for (auto component : candidate.components) path = os::kPosixPaths.join(path, component);
    paths.push_back(std::move(path));
  }
  return paths;
}

fw::Result<json> parse_credential_json(std::string_view text) {
  // The reader would skip a byte-order mark; a credential file that starts with one is not
  // JSON as the other programs write it.
  if (text.starts_with("\xEF\xBB\xBF")) {
    return fw::fail("parse error at line 1, column 1: byte-order mark before the value");
  }
  try {
    return json::parse(text, [](int depth, json::parse_event_t event, json&) {
      bool opens =
          event == json::parse_event_t::object_start || event == json::parse_event_t::array_start;
      // `depth` counts the containers around the one that opens.
      if (opens && depth >= kMaxDepth) throw TooDeep{};
      return true;
    });
  } catch (const json::parse_error& error) {
    return fw::fail(describe_parse_error(error));
  } catch (const json::exception&) {
    return fw::fail("number out of range");
  } catch (const TooDeep&) {
    return fw::fail("recursion limit exceeded");
  }
}

bool has_any_key(const json& value, std::span<const std::string_view> names) {
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      if (matches_any(key, names) || has_any_key(member, names)) return true;
    }
  } else if (value.is_array()) {
    for (const auto& element : value) {
      if (has_any_key(element, names)) return true;
    }
  }
  return false;
}

std::optional<std::string> find_value_text(const json& value,
                                           std::span<const std::string_view> names) {
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      if (matches_any(key, names)) {
        if (member.is_string()) return member.get<std::string>();
        if (member.is_number() || member.is_boolean()) return member.dump();
        continue;  // null, arrays and objects are passed over, not searched
      }
      if (auto found = find_value_text(member, names)) return found;
    }
  } else if (value.is_array()) {
    for (const auto& element : value) {
      if (auto found = find_value_text(element, names)) return found;
    }
  }
  return std::nullopt;
}

void collect_token_fields(const json& value, std::vector<std::string>& fields) {
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      std::string folded = text::ascii_lowercase(key);
      if (folded.find("token") != std::string::npos || folded == "access" || folded == "refresh" ||
          folded == "expires") {
        fields.push_back(key);
      }
      collect_token_fields(member, fields);
    }
  } else if (value.is_array()) {
    for (const auto& element : value) collect_token_fields(element, fields);
  }
}

std::optional<ClaudeImportResult> parse_credential_file(const std::string& path, const json& root) {
  const json& provider = provider_object(root);
  std::vector<std::string> fields;
  collect_token_fields(provider, fields);
  std::sort(fields.begin(), fields.end());
  fields.erase(std::unique(fields.begin(), fields.end()), fields.end());

  bool has_access = has_any_key(provider, kAccessNames);
  bool has_refresh = has_any_key(provider, kRefreshNames);
  if (!has_access && !has_refresh) return std::nullopt;
  return ClaudeImportResult{
      text::utf8_lossy(path),
      "anthropic",
      file_format(path, root),
      has_access,
      has_refresh,
      find_value_text(provider, kExpiryNames),
      find_value_text(provider, kAccountNames),
      std::move(fields),
      modified_ms(path),
  };
}

fw::Result<ClaudeImportResult> import_claude_credentials(
    const std::optional<std::string>& profile_folder) {
  if (!profile_folder) return fw::fail("Could not determine home directory");
  std::optional<std::string> remembered;
  for (const auto& path : credential_candidates(*profile_folder)) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) continue;
    std::string shown = text::utf8_lossy(path);
    auto text = read_text_file(path);
    if (!text) return fw::fail("Failed to read " + shown + ": " + text.error().message);
    auto root = parse_credential_json(*text);
    if (!root) {
      if (!remembered)
        remembered = "Failed to parse " + shown + " as JSON: " + root.error().message;
      continue;
    }
    if (auto summary = parse_credential_file(path, *root)) return std::move(*summary);
    if (!remembered) remembered = "No Claude credentials found in " + shown;
  }
  return fw::fail(remembered ? *remembered : std::string(kNothingFound));
}

}  // namespace velmora::credentials
