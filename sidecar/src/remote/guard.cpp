/*
 * Answers the questions of http::Guard from the state of one Run: host and origin are compared
 * with the run's own, and credentials are looked up in its Pairing, so a revoked device is refused
 * at its next request.
 */
#include "remote/guard.hpp"

namespace sidecar::remote {

bool is_page_request(boost::beast::http::verb method, std::string_view path) {
  using verb = boost::beast::http::verb;
  if (method == verb::post) return path == "/rc/pair";
  if (method != verb::get) return false;
  return path == "/" || path == "/index.html" || path.rfind("/assets/", 0) == 0 ||
         path == "/rc/pair" || path == "/rc/pair.js" || path == "/rc/connection.js";
}

bool RemoteGuard::host_allowed(std::string_view host) const {
  return http::iequals_ascii(host, run_->authority());
}

bool RemoteGuard::origin_allowed(std::string_view origin) const {
  return http::iequals_ascii(origin, run_->origin());
}

std::optional<std::string> RemoteGuard::principal_of(std::string_view token) const {
  auto text = http::base64_decode(token);
  if (!text) return std::nullopt;
  // The decoded text is "id:token", split at the first colon; text without one is refused.
  auto colon = text->find(':');
  if (colon == std::string::npos) return std::nullopt;
  return run_->pairing.authenticate(std::string_view(*text).substr(0, colon),
                                    std::string_view(*text).substr(colon + 1));
}

bool RemoteGuard::is_public(const boost::beast::http::request_header<>& head) const {
  // The query is cut off first, so "/?a=1" is judged as "/".
  std::string_view target = head.target();
  return is_page_request(head.method(), target.substr(0, target.find('?')));
}

}  // namespace sidecar::remote
