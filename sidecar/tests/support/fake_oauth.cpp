/*
 * Plays an OAuth server with PKCE: GET /authorize redirects straight away with a new code and
 * stores what was asked, and POST /token trades that code, or a refresh token issued earlier, for
 * new tokens. Connection threads and the test's own calls share the state under mutex_. answer()
 * holds the lock for the whole request, so issue() must not take it again.
 */
#include "support/fake_oauth.hpp"

#include <sodium.h>

#include <utility>

namespace sidecar::testing {

using json = nlohmann::json;

// SHA-256 in URL-safe base64 without padding, the form of an S256 challenge. The 32 bytes are 256
// bits: 42 groups of six and 4 bits left over, so the result has 43 characters.
std::string s256_of(const std::string& text) {
  // Repeated calls are fine, as sodium_init() returns 1 when already done. If it fails, the result
  // is empty.
  if (sodium_init() < 0) return {};
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (unsigned char byte : digest) {
    // Old bits drift upwards and are masked off by the 63 below. After the first byte `count` is
    // 8: six bits go out and two wait for the next byte.
    bits = (bits << 8) | byte;
    count += 8;
    while (count >= 6) {
      out += kAlphabet[(bits >> (count - 6)) & 63];
      count -= 6;
    }
  }
  // The 4 bits left over are shifted up by 2 to fill the last group with zeros.
  if (count > 0) out += kAlphabet[(bits << (6 - count)) & 63];
  return out;
}

FakeOAuthServer::FakeOAuthServer()
    : server_([this](const FakeRequest& request) { return answer(request); }) {}

void FakeOAuthServer::fail_tokens_with(int status) {
  std::lock_guard lock(mutex_);
  // Stays in force until set back to 200.
  token_status_ = status;
}

std::vector<std::map<std::string, std::string>> FakeOAuthServer::token_requests() {
  std::lock_guard lock(mutex_);
  return token_requests_;
}

std::vector<std::map<std::string, std::string>> FakeOAuthServer::authorizations() {
  std::lock_guard lock(mutex_);
  return authorizations_;
}

std::string FakeOAuthServer::last_access_token() {
  std::lock_guard lock(mutex_);
  return last_access_;
}

// Inside the lock.
FakeResponse FakeOAuthServer::issue() {
  // Codes draw on the same counter, so a first login gets code-1 and then access-2 and refresh-2.
  ++issued_;
  last_access_ = "access-" + std::to_string(issued_) + "-0123456789abcdef";
  std::string refresh = "refresh-" + std::to_string(issued_);
  // A refresh token stays valid after use. The map answers lookups, while the list keeps the order
  // of issue.
  refresh_tokens_[refresh] = true;
  refresh_order_.push_back(refresh);
  int lifetime = lifetime_;
  // With issue_tokens_for(1, 3600) the first token lasts 1 second and the later ones 3600.
  // exchange() empties the second value, so the switch happens once.
  if (then_lifetime_) lifetime_ = *std::exchange(then_lifetime_, std::nullopt);
  return FakeResponse::json(200, {{"access_token", last_access_},
                                  {"refresh_token", refresh},
                                  {"token_type", "Bearer"},
                                  {"expires_in", lifetime}});
}

void FakeOAuthServer::issue_tokens_for(int seconds, std::optional<int> then) {
  std::lock_guard lock(mutex_);
  lifetime_ = seconds;
  // An empty `then` also cancels a change still pending from an earlier call.
  then_lifetime_ = then;
}

std::vector<std::string> FakeOAuthServer::refresh_tokens() {
  std::lock_guard lock(mutex_);
  return refresh_order_;
}

FakeResponse FakeOAuthServer::answer(const FakeRequest& request) {
  std::lock_guard lock(mutex_);
  if (request.method == "GET" && request.path == "/authorize") {
    // Stored before the checks, so refused requests are listed as well.
    authorizations_.push_back(request.query);
    // A copy, because operator[] inserts missing keys; an absent parameter then reads as "".
    auto query = request.query;
    if (query["response_type"] != "code" || query["code_challenge_method"] != "S256" ||
        query["code_challenge"].empty() || query["state"].empty()) {
      return FakeResponse::json(400, {{"error", "invalid_request"}});
    }
    std::string code = "code-" + std::to_string(++issued_);
    codes_[code] = Grant{query["code_challenge"], query["redirect_uri"], query["client_id"]};
    // The code is joined with "?", so the redirect address must not have a query of its own.
    std::string location = query["redirect_uri"] + "?code=" + code + "&state=" + query["state"];
    FakeResponse redirect{302, "text/plain", {{"Location", location}}, "", {}};
    return redirect;
  }
  if (request.method == "POST" && request.path == "/token") {
    auto form = request.form();
    token_requests_.push_back(form);
    // Comes before the code is looked up, so a failure set by the test does not use the code up
    // and a later retry can succeed.
    if (token_status_ != 200) return FakeResponse::json(token_status_, {{"error", "server_error"}});
    if (form["grant_type"] == "refresh_token") {
      if (!refresh_tokens_.count(form["refresh_token"]))
        return FakeResponse::json(
            400, {{"error", "invalid_grant"}, {"error_description", "unknown refresh token"}});
      return issue();
    }
    auto grant = codes_.find(form["code"]);
    // The end() test has to precede the look at `used`. A request without a code searches for ""
    // and is refused here.
    if (form["grant_type"] != "authorization_code" || grant == codes_.end() || grant->second.used) {
      return FakeResponse::json(
          400, {{"error", "invalid_grant"}, {"error_description", "unknown or used code"}});
    }
    grant->second.used = true;  // a code is good for one exchange, right or wrong
    // The client proves itself by sending the text whose hash it gave at /authorize.
    if (s256_of(form["code_verifier"]) != grant->second.challenge)
      return FakeResponse::json(
          400, {{"error", "invalid_grant"}, {"error_description", "PKCE verification failed"}});
    // Both must equal the values sent to /authorize; one absent in both places compares as "" and
    // passes.
    if (form["redirect_uri"] != grant->second.redirect_uri ||
        form["client_id"] != grant->second.client_id)
      return FakeResponse::json(
          400, {{"error", "invalid_grant"}, {"error_description", "redirect or client mismatch"}});
    return issue();
  }
  return FakeResponse::json(404, {{"error", "not_found"}});
}

}  // namespace sidecar::testing
