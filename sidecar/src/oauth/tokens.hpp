// The tokens of OAuth sign-ins, one file per provider in a folder only the user can read; each
// file is written whole beside its name and then renamed into place. What is stored is also
// handed to the providers' in-memory registry, so a signed-in provider counts as connected.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace sidecar::oauth {

using json = nlohmann::json;

struct Tokens {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::string token_type;
  std::string scope;
  std::optional<std::int64_t> expires_at_ms;  // since the epoch
  std::int64_t obtained_ms = 0;
  std::string method;  // the sign-in method's label
};

// A token endpoint's answer (JSON, or form-encoded as some servers send it): the tokens, or
// why they cannot be taken.
std::variant<Tokens, std::string> parse_token_response(std::string_view body, std::int64_t now_ms);

class TokenStore {
 public:
  // Makes the folder (0700) when missing and loads every stored sign-in.
  explicit TokenStore(std::filesystem::path folder);

  // Throws std::runtime_error when the file cannot be written; nothing changes then.
  void save(const std::string& provider_id, const Tokens& tokens);
  std::optional<Tokens> load(const std::string& provider_id);

 private:
  std::filesystem::path file_of(const std::string& provider_id) const;
  std::filesystem::path folder_;
  std::mutex mutex_;
};

}  // namespace sidecar::oauth
