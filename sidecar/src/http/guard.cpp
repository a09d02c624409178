#include "http/guard.hpp"

#include <algorithm>
#include <array>

namespace sidecar::http {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

constexpr std::array<std::string_view, 3> kAllowedOrigins = {
    "velmora-app://localhost", "http://localhost:1422", "http://127.0.0.1:1422"};

}  // namespace

std::string base64_encode(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                 (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (i + 1 == bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                 (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  // Every byte of the longer text is visited, so the time says nothing about where they differ.
  std::size_t n = std::max(a.size(), b.size());
  unsigned diff = a.size() ^ b.size();
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned>(x ^ y);
  }
  return diff == 0;
}

Guard::Guard(std::string_view username, std::string_view password, std::string listen_host,
             std::uint16_t port)
    : expected_token_(base64_encode(std::string(username) + ":" + std::string(password))),
      listen_host_(std::move(listen_host)),
      port_(std::to_string(port)) {}

bool Guard::host_allowed(std::string_view host) const {
  auto colon = host.rfind(':');
  if (colon == std::string_view::npos || host.substr(colon + 1) != port_) return false;
  std::string_view name = host.substr(0, colon);
  if (iequals(name, "127.0.0.1") || iequals(name, "localhost")) return true;
  // An IPv6 listener is reached by its bracketed literal.
  return listen_host_.find(':') != std::string::npos && name == "[" + listen_host_ + "]";
}

bool Guard::origin_allowed(std::string_view origin) {
  return std::find(kAllowedOrigins.begin(), kAllowedOrigins.end(), origin) != kAllowedOrigins.end();
}

bool Guard::authorized(std::string_view authorization) const {
  constexpr std::string_view kScheme = "basic ";
  if (authorization.size() < kScheme.size() ||
      !iequals(authorization.substr(0, kScheme.size()), kScheme)) {
    return false;
  }
  std::string_view token = authorization.substr(kScheme.size());
  while (!token.empty() && token.front() == ' ') token.remove_prefix(1);
  while (!token.empty() && token.back() == ' ') token.remove_suffix(1);
  return constant_time_equal(token, expected_token_);
}

Guard::Outcome Guard::check(const boost::beast::http::request_header<>& head) const {
  namespace bhttp = boost::beast::http;
  auto host = head.find(bhttp::field::host);
  if (host == head.end() || !host_allowed(host->value())) return {Verdict::ForeignHost, {}};
  std::optional<std::string> allow_origin;
  if (auto origin = head.find(bhttp::field::origin); origin != head.end()) {
    if (!origin_allowed(origin->value())) return {Verdict::ForeignOrigin, {}};
    allow_origin = std::string(origin->value());
  }
  if (head.method() == bhttp::verb::options) return {Verdict::Preflight, allow_origin};
  auto authorization = head.find(bhttp::field::authorization);
  if (authorization == head.end() || !authorized(authorization->value())) {
    return {Verdict::Unauthorized, allow_origin};
  }
  return {Verdict::Pass, allow_origin};
}

}  // namespace sidecar::http
