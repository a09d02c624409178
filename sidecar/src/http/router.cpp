/*
 * Keeps HTTP and WebSocket routes in two lists and finds a handler by trying them in the order
 * they were added, so the first fit wins. Patterns and request paths go through the same
 * split_path, which makes them comparable segment by segment. Captured segments are
 * percent-decoded only after the split. The lookups return pointers into the lists, so routes have
 * to be added before any result is held. The free functions decode the rest of a request's target
 * and find the directory it names.
 */
#include "http/router.hpp"

#include <algorithm>

namespace sidecar::http {
namespace {

// Empty segments are dropped, so "/session//42/" and "/session/42" both give {"session", "42"},
// and "/" gives an empty list.
std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> segments;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > start) segments.emplace_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return segments;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Latin-1 bytes equal their Unicode code points, so those from 0x80 up need exactly two UTF-8
// bytes: 0xFC becomes 0xC3 0xBC.
std::string latin1_to_utf8(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Whether `segments` fit the pattern's, with the captured parameters.
bool matches(const std::vector<std::string>& pattern, const std::vector<std::string>& segments,
             std::map<std::string, std::string>& params) {
  if (pattern.size() != segments.size()) return false;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const std::string& want = pattern[i];
    if (!want.empty() && want[0] == ':') {
      // Decoding after the split keeps a "%2F" inside its segment as a slash in the value. Literal
      // segments are compared undecoded.
      params[want.substr(1)] = percent_decode(segments[i]);
    } else if (want != segments[i]) {
      return false;
    }
  }
  return true;
}

}  // namespace

void Router::add_websocket(std::string_view pattern, UpgradeHandler handler) {
  sockets_.push_back(SocketRoute{split_path(pattern), std::move(handler)});
}

const UpgradeHandler* Router::find_websocket(std::string_view path,
                                             std::map<std::string, std::string>& params) const {
  auto segments = split_path(path);
  for (const auto& route : sockets_) {
    // A pattern that fails at a late segment may already have captured earlier ones, so each route
    // starts with an empty map.
    params.clear();
    if (matches(route.segments, segments, params)) return &route.handler;
  }
  return nullptr;
}

void Router::add(bhttp::verb method, std::string_view pattern, Handler handler,
                 std::size_t body_limit) {
  routes_.push_back(Route{method, split_path(pattern), std::move(handler), body_limit});
}

// A ":name" segment has no lower rank than a literal one: if "/a/:id" was added before "/a/b" with
// the same method, it takes "/a/b". Without a fit, handler stays null.
Router::Match Router::find(bhttp::verb method, std::string_view path) const {
  auto segments = split_path(path);
  Match match;
  for (const auto& route : routes_) {
    if (route.segments.size() != segments.size()) continue;
    std::map<std::string, std::string> params;
    bool same = true;
    for (std::size_t i = 0; i < segments.size() && same; ++i) {
      const std::string& want = route.segments[i];
      if (!want.empty() && want[0] == ':') {
        params[want.substr(1)] = percent_decode(segments[i]);
      } else {
        same = want == segments[i];
      }
    }
    if (!same) continue;
    if (route.method != method) {
      // The search goes on, as a later route may have the same path with the wanted method. If
      // none does, path_known tells a wrong method from an unknown path.
      match.path_known = true;
      continue;
    }
    // Points into routes_, so a later add() that reallocates the vector would leave it dangling.
    match.handler = &route.handler;
    match.body_limit = route.body_limit;
    match.params = std::move(params);
    return match;
  }
  return match;
}

std::string percent_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Both digits must lie within the text. "%41" gives 4 * 16 + 1 = 65, "A", while "%4" or "%zz"
    // is kept as it stands.
    if (c == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]);
      int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    // An encoded plus, "%2B", has been handled above and therefore stays a plus even in a query.
    out += plus_is_space && c == '+' ? ' ' : c;
  }
  return out;
}

std::map<std::string, std::string> parse_query(std::string_view query) {
  std::map<std::string, std::string> out;
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (pair.empty()) continue;
    // Split at the first "=" before decoding: "k=a=b" gives the value "a=b", and an encoded "%3D"
    // cannot end the key. A pair without "=" gets an empty value.
    std::size_t eq = pair.find('=');
    std::string key = percent_decode(pair.substr(0, eq), true);
    std::string value =
        eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1), true);
    out.emplace(std::move(key), std::move(value));  // the first of repeated keys wins
  }
  return out;
}

bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    if (c < 0x80) {
      extra = 0;
    } else if (c >= 0xC2 && c <= 0xDF) {
      // 0x80 to 0xBF only continue a character, and 0xC0 and 0xC1 could only start overlong forms,
      // so these fall through to the refusal.
      extra = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
    } else {
      return false;
    }
    // The last continuation byte must lie inside the text, so a character cut off at the end is
    // refused before the loop reads it.
    if (i + extra >= text.size()) {
      return false;
    }
    for (std::size_t k = 1; k <= extra; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) >> 6) != 0x2) return false;
    }
    i += extra + 1;
  }
  return true;
}

// A header that is present and not empty wins over the query. An empty value counts as absent in
// both places.
std::optional<std::string> request_directory(const Request& request,
                                             const std::map<std::string, std::string>& query) {
  auto header = request.find("x-velmora-directory");
  if (header != request.end() && !header->value().empty()) {
    std::string_view raw = header->value();
    // The interface percent-encodes every path that holds a "%" or a character beyond ASCII,
    // so a "%" always marks an encoded value; other clients may send raw UTF-8 or Latin-1.
    if (raw.find('%') != std::string_view::npos) {
      std::string decoded = percent_decode(raw);
      // If decoding does not give UTF-8, as with "%FF", the header is returned as sent.
      if (valid_utf8(decoded)) return decoded;
      return std::string(raw);
    }
    if (valid_utf8(raw)) return std::string(raw);
    return latin1_to_utf8(raw);
  }
  if (auto found = query.find("directory"); found != query.end() && !found->second.empty()) {
    return found->second;
  }
  return std::nullopt;
}

}  // namespace sidecar::http
