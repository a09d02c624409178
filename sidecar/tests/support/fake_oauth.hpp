// An OAuth authorization server on loopback: /authorize issues a one-time code bound to the
// request's PKCE challenge and redirect URI and redirects back with it and the state; /token
// exchanges a code only for the verifier of that challenge, and a refresh token it issued for
// new tokens. It records every token request.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_http.hpp"

namespace sidecar::testing {

class FakeOAuthServer {
 public:
  FakeOAuthServer();

  std::string authorize_url() const { return server_.url() + "/authorize"; }
  std::string token_url() const { return server_.url() + "/token"; }
  std::string base_url() const { return server_.url(); }

  // The token endpoint answers this status (with an OAuth error body) while it is not 200.
  void fail_tokens_with(int status);
  // The lifetime of the access tokens issued from now on; with `then`, of the next one only,
  // and `then` of those after it.
  void issue_tokens_for(int seconds, std::optional<int> then = std::nullopt);

  // Form fields of each token request, in order.
  std::vector<std::map<std::string, std::string>> token_requests();
  // The query of each authorization request, in order.
  std::vector<std::map<std::string, std::string>> authorizations();
  // The access token issued last.
  std::string last_access_token();
  // The refresh tokens issued, in order.
  std::vector<std::string> refresh_tokens();

 private:
  FakeResponse answer(const FakeRequest& request);
  FakeResponse issue();
  struct Grant {
    std::string challenge;
    std::string redirect_uri;
    std::string client_id;
    bool used = false;
  };
  std::mutex mutex_;
  std::map<std::string, Grant> codes_;
  std::vector<std::map<std::string, std::string>> token_requests_;
  std::vector<std::map<std::string, std::string>> authorizations_;
  std::string last_access_;
  int token_status_ = 200;
  int lifetime_ = 3600;
  std::optional<int> then_lifetime_;
  std::vector<std::string> refresh_order_;
  std::map<std::string, bool> refresh_tokens_;  // issued, by value
  int issued_ = 0;
  FakeHttpServer server_;  // last: it stops before the state it reads goes away
};

// BASE64URL(SHA-256(text)) without padding, computed apart from the sidecar's own code.
std::string s256_of(const std::string& text);

}  // namespace sidecar::testing
