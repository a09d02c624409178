/*
 * Judges a request by its head and returns a verdict together with the origin to echo and the
 * principal. check and check_upgrade both run check_origin first, which tests Host before Origin,
 * and look at credentials only after it passes. They differ in where the token comes from: the
 * Authorization header or the caller's argument. The constructor encodes the expected credentials
 * once, so tokens are compared in their Base64 form and not decoded. A derived guard changes the
 * rules through the virtual methods, while the order of the checks stays fixed here.
 */
#include "http/guard.hpp"

#include <algorithm>
#include <array>

namespace sidecar::http {
namespace {

constexpr std::array<std::string_view, 3> kAllowedOrigins = {
    "velmora-app://localhost", "http://localhost:1422", "http://127.0.0.1:1422"};

// The blank belongs to the match, so "Basicabc" is not taken for this scheme.
constexpr std::string_view kBasic = "basic ";

// The token of a Basic Authorization header, without surrounding blanks.
std::optional<std::string_view> basic_token(std::string_view authorization) {
  if (authorization.size() < kBasic.size() ||
      !iequals_ascii(authorization.substr(0, kBasic.size()), kBasic)) {
    return std::nullopt;
  }
  std::string_view token = authorization.substr(kBasic.size());
  while (!token.empty() && token.front() == ' ') token.remove_prefix(1);
  while (!token.empty() && token.back() == ' ') token.remove_suffix(1);
  // This view points into the header's value and must not outlive the request head.
  return token;
}

// The inverse of kAlphabet in base64_encode. '=' gives -1 as well, which is why base64_decode
// strips the padding first.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

// The sizes are compared first because std::equal would otherwise read past a shorter `b`. The
// casts keep bytes above 0x7F from reaching std::tolower as negative values, which is undefined.
bool iequals_ascii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Gathers six bits per character and emits a byte whenever eight are there. Padding is optional:
// "TWE=" and "TWE" both give 18 bits, thus two bytes, and the two bits left over are ignored.
std::optional<std::string> base64_decode(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    int value = base64_value(c);
    if (value < 0) return std::nullopt;
    // Bits already emitted are not cleared; they move up and fall off the unsigned value, and the
    // 0xFF mask below keeps them out of the output.
    buffer = (buffer << 6) | static_cast<unsigned>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  if (bits >= 6) return std::nullopt;  // one character too many
  return out;
}

std::string base64_encode(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Rounds up to whole groups of three: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Written as a sum because `bytes.size() - 2` would wrap around for inputs shorter than two
  // bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                 (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One byte is left, and its 8 bits fill two characters: "M" (0x4D) splits into 19 and 16, giving
  // "TQ==".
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
  // Starting from the lengths makes "a" differ from "a" plus a zero byte, which the zero fill in
  // the loop would otherwise make equal.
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

// The port is required and must equal the listener's as text, so a Host without one is refused.
// Splitting at the last colon leaves the colons inside "[::1]:8080" in the name.
bool Guard::host_allowed(std::string_view host) const {
  auto colon = host.rfind(':');
  if (colon == std::string_view::npos || host.substr(colon + 1) != port_) return false;
  std::string_view name = host.substr(0, colon);
  if (iequals_ascii(name, "127.0.0.1") || iequals_ascii(name, "localhost")) return true;
  // An IPv6 listener is reached by its bracketed literal.
  return listen_host_.find(':') != std::string::npos && name == "[" + listen_host_ + "]";
}

bool Guard::origin_allowed(std::string_view origin) const {
  // An exact match of the whole text: scheme, host, port and letter case all count.
  return std::find(kAllowedOrigins.begin(), kAllowedOrigins.end(), origin) != kAllowedOrigins.end();
}

std::optional<std::string> Guard::principal_of(std::string_view token) const {
  if (!constant_time_equal(token, expected_token_)) return std::nullopt;
  return std::string(kOwner);
}

Guard::Outcome Guard::check_origin(const boost::beast::http::request_header<>& head) const {
  namespace bhttp = boost::beast::http;
  auto host = head.find(bhttp::field::host);
  // A missing Host is refused like a foreign one, whereas a missing Origin further down passes and
  // leaves allow_origin empty.
  if (host == head.end() || !host_allowed(host->value())) return {Verdict::ForeignHost, {}};
  std::optional<std::string> allow_origin;
  if (auto origin = head.find(bhttp::field::origin); origin != head.end()) {
    if (!origin_allowed(origin->value())) return {Verdict::ForeignOrigin, {}};
    allow_origin = std::string(origin->value());
  }
  return {Verdict::Pass, allow_origin};
}

Guard::Outcome Guard::check(const boost::beast::http::request_header<>& head) const {
  namespace bhttp = boost::beast::http;
  Outcome outcome = check_origin(head);
  if (outcome.verdict != Verdict::Pass) return outcome;
  // This must come before the credentials, since browsers send a preflight without Authorization.
  // Host and Origin have already been checked by then.
  if (head.method() == bhttp::verb::options) {
    outcome.verdict = Verdict::Preflight;
    return outcome;
  }
  std::optional<std::string> principal;
  if (auto authorization = head.find(bhttp::field::authorization); authorization != head.end()) {
    if (auto token = basic_token(authorization->value())) principal = principal_of(*token);
  }
  // Valid credentials name the principal even on a public request. With missing or wrong ones a
  // public request still passes, with an empty principal.
  if (principal) {
    outcome.principal = std::move(*principal);
  } else if (!is_public(head)) {
    // Only the verdict changes; allow_origin stays set, so the refusal can still carry the origin
    // to echo.
    outcome.verdict = Verdict::Unauthorized;
  }
  return outcome;
}

Guard::Outcome Guard::check_upgrade(const boost::beast::http::request_header<>& head,
                                    std::string_view auth_token) const {
  // Neither is_public nor the preflight case applies to an upgrade: without a matching token it is
  // Unauthorized.
  Outcome outcome = check_origin(head);
  if (outcome.verdict != Verdict::Pass) return outcome;
  auto principal = principal_of(auth_token);
  if (!principal) {
    outcome.verdict = Verdict::Unauthorized;
    return outcome;
  }
  outcome.principal = std::move(*principal);
  return outcome;
}

}  // namespace sidecar::http
