// The checks every request passes before a route sees it: Host (against DNS rebinding),
// Origin (only the pages this listener serves to), CORS preflight, and the credentials,
// compared in constant time. The loopback listener's guard takes the desktop's Basic
// credentials; another listener derives its own rules.
#pragma once

#include <boost/beast/http.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sidecar::http {

inline constexpr const char* kAllowedMethods = "GET, POST, PUT, PATCH, DELETE";
inline constexpr const char* kAllowedHeaders = "Authorization, Content-Type, x-velmora-directory";
// The principal of the desktop's own credentials (the master password).
inline constexpr std::string_view kOwner = "owner";

class Guard {
 public:
  // The loopback listener: the desktop's user name and password.
  Guard(std::string_view username, std::string_view password, std::string listen_host,
        std::uint16_t port);
  virtual ~Guard() = default;

  enum class Verdict { Pass, Preflight, ForeignHost, ForeignOrigin, Unauthorized };

  struct Outcome {
    Verdict verdict;
    // The Origin to echo in Access-Control-Allow-Origin, when the request carried an allowed one.
    std::optional<std::string> allow_origin;
    // Whom the credentials name: kOwner, a paired device's id, or empty for a public request.
    std::string principal = {};
  };

  Outcome check(const boost::beast::http::request_header<>& head) const;
  // A WebSocket upgrade: Host and Origin as for any request, the credentials from the query
  // parameter `auth_token` (Base64 of "user:password"), since a page cannot set headers there.
  Outcome check_upgrade(const boost::beast::http::request_header<>& head,
                        std::string_view auth_token) const;
  // Whether a 401 for a client that is no page carries the Basic challenge that the standard
  // asks for. A browser answers the challenge with its own login dialog and holds the request
  // meanwhile, even a page's same-origin request that sends no Origin.
  virtual bool sends_challenge() const { return true; }

 protected:
  Guard() = default;
  virtual bool host_allowed(std::string_view host) const;
  virtual bool origin_allowed(std::string_view origin) const;
  // The principal that `token` (Base64 of "user:password") authenticates, if any.
  virtual std::optional<std::string> principal_of(std::string_view token) const;
  // Requests answered without credentials.
  virtual bool is_public(const boost::beast::http::request_header<>&) const { return false; }

 private:
  Outcome check_origin(const boost::beast::http::request_header<>& head) const;

  std::string expected_token_;  // base64 of "user:password"
  std::string listen_host_;
  std::string port_;
};

std::string base64_encode(std::string_view bytes);
// nullopt for text that is not Base64.
std::optional<std::string> base64_decode(std::string_view text);
bool constant_time_equal(std::string_view a, std::string_view b);
bool iequals_ascii(std::string_view a, std::string_view b);

}  // namespace sidecar::http
