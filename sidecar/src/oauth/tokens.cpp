/*
 * Turns token endpoint answers into Tokens, keeps them on disk as JSON and hands them on to the
 * rest of the process. A sign-in passes from parse_token_response through save to publish; at
 * startup the constructor takes stored files through load to the same publish. One mutex
 * serializes file access, and because it is not recursive, load and save must not call each other.
 */
#include "oauth/tokens.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "app/log.hpp"
#include "http/router.hpp"
#include "providers/catalog.hpp"
#include "scrub/scrub.hpp"

namespace sidecar::oauth {
namespace {

// Gives numbers as their JSON text, so an expires_in of 3600 and one of "3600" read the same. A
// missing field, null or any other type gives an empty string, which callers treat as absent.
std::string text_of(const json& value, const char* name) {
  auto found = value.find(name);
  if (found == value.end()) return {};
  if (found->is_string()) return found->get<std::string>();
  if (found->is_number()) return found->dump();
  return {};
}

// The optional fields are written only when set, so from_json reads them back as unset rather than
// as empty or zero.
json to_json(const Tokens& tokens) {
  json out = {{"access_token", tokens.access_token},
              {"token_type", tokens.token_type},
              {"scope", tokens.scope},
              {"obtained_ms", tokens.obtained_ms},
              {"method", tokens.method}};
  if (tokens.refresh_token) out["refresh_token"] = *tokens.refresh_token;
  if (tokens.expires_at_ms) out["expires_at_ms"] = *tokens.expires_at_ms;
  return out;
}

// Returns nothing without an access token, the one field a sign-in cannot do without. Text that
// failed to parse arrives as a discarded value, which is no object, and ends the same way.
std::optional<Tokens> from_json(const json& value) {
  if (!value.is_object()) return std::nullopt;
  Tokens tokens;
  tokens.access_token = text_of(value, "access_token");
  if (tokens.access_token.empty()) return std::nullopt;
  if (std::string refresh = text_of(value, "refresh_token"); !refresh.empty())
    tokens.refresh_token = refresh;
  tokens.token_type = text_of(value, "token_type");
  tokens.scope = text_of(value, "scope");
  tokens.method = text_of(value, "method");
  if (auto at = value.find("expires_at_ms"); at != value.end() && at->is_number_integer())
    tokens.expires_at_ms = at->get<std::int64_t>();
  if (auto at = value.find("obtained_ms"); at != value.end() && at->is_number_integer())
    tokens.obtained_ms = at->get<std::int64_t>();
  return tokens;
}

// Both tokens are registered with scrub before the registry gets the access token, so scrub knows
// it before a reader of the registry can have it. The refresh token is not passed to the registry.
void publish(const std::string& provider_id, const Tokens& tokens) {
  scrub::add_known(tokens.access_token);
  if (tokens.refresh_token) scrub::add_known(*tokens.refresh_token);
  providers::set_oauth_access(provider_id,
                              providers::OAuthAccess{tokens.access_token, tokens.expires_at_ms});
}

// One write may take only part of the text, so the rest is offered again until nothing is left.
void write_all(int fd, const std::string& text) {
  std::string_view rest = text;
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error(std::strerror(errno));
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

std::variant<Tokens, std::string> parse_token_response(std::string_view body, std::int64_t now_ms) {
  // With exceptions off, a body that is not JSON comes back as a discarded value instead of
  // throwing.
  json answer = json::parse(body, nullptr, false);
  if (answer.is_discarded()) {
    // application/x-www-form-urlencoded, as some servers still answer.
    answer = json::object();
    for (const auto& [name, value] : http::parse_query(body)) answer[name] = value;
  }
  if (!answer.is_object()) return std::string("the token endpoint answered no JSON object");
  Tokens tokens;
  tokens.access_token = text_of(answer, "access_token");
  // Text that is not JSON was taken as a form above, so an unrelated body is refused here for lack
  // of a token.
  if (tokens.access_token.empty())
    return std::string("the token endpoint answered no access token");
  if (std::string refresh = text_of(answer, "refresh_token"); !refresh.empty())
    tokens.refresh_token = refresh;
  tokens.token_type = text_of(answer, "token_type");
  tokens.scope = text_of(answer, "scope");
  // The answer does not name the sign-in method, so `method` stays empty here.
  tokens.obtained_ms = now_ms;
  std::string expires = text_of(answer, "expires_in");
  if (!expires.empty()) {
    char* end = nullptr;
    long long seconds = std::strtoll(expires.c_str(), &end, 10);
    // The whole text must be a positive integer: "3600" at now_ms 1000000 gives 4600000, while "0"
    // or "3600s" leaves the expiry unset.
    if (end && *end == '\0' && seconds > 0) tokens.expires_at_ms = now_ms + seconds * 1000;
  }
  return tokens;
}

TokenStore::TokenStore(std::filesystem::path folder) : folder_(std::move(folder)) {
  std::error_code ec;
  // A failure here is not thrown; load then finds no file, and save tries to make the folder
  // again.
  std::filesystem::create_directories(folder_, ec);
  ::chmod(folder_.c_str(), 0700);
  for (const auto& def : providers::provider_defs()) {
    if (auto tokens = load(def.id)) publish(def.id, *tokens);
  }
}

std::filesystem::path TokenStore::file_of(const std::string& provider_id) const {
  return folder_ / (provider_id + ".json");
}

std::optional<Tokens> TokenStore::load(const std::string& provider_id) {
  std::lock_guard lock(mutex_);
  std::ifstream in(file_of(provider_id));
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  // A missing file returned silently above; one that exists but gives no tokens is logged, and the
  // caller sees nullopt for both.
  auto tokens = from_json(json::parse(text.str(), nullptr, false));
  if (!tokens) {
    log::warn("oauth", "a stored sign-in cannot be read", {{"provider", provider_id}});
  }
  return tokens;
}

void TokenStore::save(const std::string& provider_id, const Tokens& tokens) {
  std::lock_guard lock(mutex_);
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
  ::chmod(folder_.c_str(), 0700);
  std::filesystem::path target = file_of(provider_id);
  // The temporary file lies in the same folder because rename replaces a file atomically only
  // within one filesystem. mkstemp fills in the X's in place, so `temp` then holds the real name.
  std::string temp = (folder_ / ("." + provider_id + ".json.XXXXXX")).string();
  int fd = ::mkstemp(temp.data());  // 0600
  if (fd < 0)
    throw std::runtime_error(std::string("cannot store the sign-in: ") + std::strerror(errno));
  try {
    write_all(fd, to_json(tokens).dump());
    // The content must reach the disk before the rename, or a crash could leave the final name on
    // an incomplete file.
    if (::fsync(fd) != 0) throw std::runtime_error(std::strerror(errno));
    ::close(fd);
    // Keeps the handler below from closing the descriptor a second time when the rename fails.
    fd = -1;
    if (::rename(temp.c_str(), target.c_str()) != 0) throw std::runtime_error(std::strerror(errno));
  } catch (const std::exception& error) {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    throw std::runtime_error(std::string("cannot store the sign-in: ") + error.what());
  }
  // Syncing the folder makes the rename itself last through a crash. Failures are ignored, since
  // the new file is already in place.
  if (int dir = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  // Comes last, so a save that throws leaves the registry with the tokens it had.
  publish(provider_id, tokens);
}

}  // namespace sidecar::oauth
