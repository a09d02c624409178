// The checks every request passes before a route sees it: Host (against DNS rebinding),
// Origin (only the shell's page and the development server), CORS preflight, and Basic
// authentication compared in constant time.
#pragma once

#include <boost/beast/http.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sidecar::http {

inline constexpr const char* kAllowedMethods = "GET, POST, PUT, PATCH, DELETE";
inline constexpr const char* kAllowedHeaders = "Authorization, Content-Type, x-velmora-directory";

class Guard {
 public:
  Guard(std::string_view username, std::string_view password, std::string listen_host,
        std::uint16_t port);

  enum class Verdict { Pass, Preflight, ForeignHost, ForeignOrigin, Unauthorized };

  struct Outcome {
    Verdict verdict;
    // The Origin to echo in Access-Control-Allow-Origin, when the request carried an allowed one.
    std::optional<std::string> allow_origin;
  };

  Outcome check(const boost::beast::http::request_header<>& head) const;

  bool host_allowed(std::string_view host) const;
  static bool origin_allowed(std::string_view origin);
  bool authorized(std::string_view authorization) const;

 private:
  std::string expected_token_;  // base64 of "user:password"
  std::string listen_host_;
  std::string port_;
};

std::string base64_encode(std::string_view bytes);
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace sidecar::http
