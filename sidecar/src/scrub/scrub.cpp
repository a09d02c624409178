#include "scrub/scrub.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <mutex>

namespace sidecar::scrub {
namespace {

// Hand-written scanners rather than std::regex: the input may be a command's whole output,
// and libstdc++'s regex recurses per character on long matches.

bool is_alnum(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0;
}
bool is_token_char(char c) {
  return is_alnum(c) || c == '_' || c == '-';
}
bool is_ident_char(char c) {
  return is_token_char(c) || c == '.';
}
char lower(char c) {
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}
bool starts_with_at(std::string_view text, std::size_t at, std::string_view prefix,
                    bool ignore_case = false) {
  if (text.size() - at < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char a = text[at + i];
    char b = prefix[i];
    if (ignore_case ? lower(a) != lower(b) : a != b) return false;
  }
  return true;
}
std::size_t run_of(std::string_view text, std::size_t at, bool (*accept)(char)) {
  std::size_t end = at;
  while (end < text.size() && accept(text[end])) ++end;
  return end - at;
}

struct Prefix {
  std::string_view text;
  std::size_t min_tail;
};

// Vendors' key and token shapes: a fixed prefix and a long random tail.
constexpr std::array<Prefix, 21> kPrefixes = {
    {{"sk-", 16},    {"sk_live_", 16}, {"sk_test_", 16}, {"rk_live_", 16}, {"ghp_", 20},
     {"gho_", 20},   {"ghu_", 20},     {"ghs_", 20},     {"ghr_", 20},     {"github_pat_", 20},
     {"glpat-", 16}, {"xoxb-", 10},    {"xoxp-", 10},    {"xoxa-", 10},    {"xoxs-", 10},
     {"xapp-", 10},  {"AKIA", 16},     {"ASIA", 16},     {"AIza", 30},     {"hf_", 20},
     {"npm_", 20}}};

// Words whose value, written as `name: value` or `name=value`, is a secret. Matched at the
// end of a name, ignoring case: DB_PASSWORD, apiKey, "refresh_token", X-Api-Key.
constexpr std::array<std::string_view, 9> kSecretNames = {"password", "passwd",     "secret",
                                                          "token",    "apikey",     "api_key",
                                                          "api-key",  "access_key", "private_key"};

constexpr std::array<std::string_view, 3> kSchemes = {"bearer ", "basic ", "token "};

// Replaces a vendor-shaped token at `at`, when there is one; the length consumed, else 0.
std::size_t prefixed_token(std::string_view text, std::size_t at) {
  if (at > 0 && is_token_char(text[at - 1])) return 0;
  for (const auto& prefix : kPrefixes) {
    if (!starts_with_at(text, at, prefix.text)) continue;
    std::size_t tail = run_of(text, at + prefix.text.size(), is_token_char);
    if (tail >= prefix.min_tail) return prefix.text.size() + tail;
  }
  return 0;
}

bool is_base64url(char c) {
  return is_token_char(c);
}

// header.payload.signature, each base64url; the header always starts "eyJ" ('{"').
std::size_t jwt(std::string_view text, std::size_t at) {
  if (!starts_with_at(text, at, "eyJ") || (at > 0 && is_token_char(text[at - 1]))) return 0;
  std::size_t first = run_of(text, at, is_base64url);
  if (first < 10 || at + first >= text.size() || text[at + first] != '.') return 0;
  std::size_t second = run_of(text, at + first + 1, is_base64url);
  if (second < 10) return 0;
  std::size_t end = at + first + 1 + second;
  if (end < text.size() && text[end] == '.') end += 1 + run_of(text, end + 1, is_base64url);
  return end - at;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// A chat bot's token: its numeric id, a colon and 35 characters.
std::size_t bot_token(std::string_view text, std::size_t at) {
  if (at > 0 && (is_digit(text[at - 1]) || is_token_char(text[at - 1]))) return 0;
  std::size_t digits = run_of(text, at, is_digit);
  if (digits < 8 || digits > 10 || at + digits >= text.size() || text[at + digits] != ':') return 0;
  std::size_t tail = run_of(text, at + digits + 1, is_token_char);
  return tail >= 35 ? digits + 1 + tail : 0;
}

std::size_t pem_block(std::string_view text, std::size_t at) {
  if (!starts_with_at(text, at, "-----BEGIN ")) return 0;
  std::size_t head_end = text.find("-----", at + 11);
  if (head_end == std::string_view::npos) return 0;
  std::string_view head = text.substr(at, head_end - at);
  if (head.find("PRIVATE KEY") == std::string_view::npos) return 0;
  std::size_t end = text.find("-----END ", head_end + 5);
  if (end == std::string_view::npos) return text.size() - at;
  std::size_t close = text.find("-----", end + 9);
  return (close == std::string_view::npos ? text.size() : close + 5) - at;
}

class Output {
 public:
  explicit Output(std::string_view text) : text_(text) { out_.reserve(text.size()); }
  void copy(std::size_t count) {
    out_.append(text_.substr(pos_, count));
    pos_ += count;
  }
  void mask(std::size_t count) {
    out_.append(kMask);
    pos_ += count;
  }
  std::size_t pos() const { return pos_; }
  bool done() const { return pos_ >= text_.size(); }
  std::string take() { return std::move(out_); }

 private:
  std::string_view text_;
  std::string out_;
  std::size_t pos_ = 0;
};

// The value after `name: ` / `name=` / `"name": "`, when `name` ends a secret-bearing name.
// Returns {start, length} of the value, or {npos, 0}.
std::pair<std::size_t, std::size_t> assigned_value(std::string_view text, std::size_t name_end) {
  constexpr std::pair<std::size_t, std::size_t> none{std::string_view::npos, 0};
  std::size_t i = name_end;
  if (i < text.size() && (text[i] == '"' || text[i] == '\'')) ++i;
  while (i < text.size() && text[i] == ' ') ++i;
  if (i >= text.size() || (text[i] != ':' && text[i] != '=')) return none;
  ++i;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i >= text.size()) return none;
  char quote = 0;
  if (text[i] == '"' || text[i] == '\'') quote = text[i++];
  std::size_t start = i;
  while (i < text.size()) {
    char c = text[i];
    if (quote ? c == quote || c == '\n'
              : c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == ';' ||
                    c == '&' || c == '"' || c == '\'' || c == '}' || c == ')')
      break;
    ++i;
  }
  std::string_view value = text.substr(start, i - start);
  if (value.empty() || value == kMask) return none;
  std::string folded(value);
  std::transform(folded.begin(), folded.end(), folded.begin(), lower);
  for (std::string_view word : {"null", "none", "true", "false", "undefined"}) {
    if (folded == word) return none;
  }
  for (std::string_view scheme : kSchemes) {
    // "Authorization: Bearer x": the scheme stays, its token is scrubbed on its own.
    if (starts_with_at(text, start, scheme, true)) return none;
  }
  return {start, value.size()};
}

bool ends_secret_name(std::string_view name) {
  for (std::string_view word : kSecretNames) {
    if (name.size() < word.size()) continue;
    if (starts_with_at(name, name.size() - word.size(), word, true)) return true;
  }
  return false;
}

// Pass one: shapes found at a position (vendor tokens, JWTs, bot tokens, key blocks, the
// token after an authorisation scheme, a URL's password).
std::string scrub_shapes(std::string_view text) {
  Output out(text);
  while (!out.done()) {
    std::size_t at = out.pos();
    if (std::size_t n = pem_block(text, at); n) {
      out.mask(n);
      continue;
    }
    if (std::size_t n = prefixed_token(text, at); n) {
      out.mask(n);
      continue;
    }
    if (std::size_t n = jwt(text, at); n) {
      out.mask(n);
      continue;
    }
    if (std::size_t n = bot_token(text, at); n) {
      out.mask(n);
      continue;
    }
    bool handled = false;
    for (std::string_view scheme : kSchemes) {
      if ((at > 0 && is_alnum(text[at - 1])) || !starts_with_at(text, at, scheme, true)) continue;
      std::size_t start = at + scheme.size();
      std::size_t n = 0;
      while (start + n < text.size()) {
        char c = text[start + n];
        if (!is_token_char(c) && c != '.' && c != '~' && c != '+' && c != '/' && c != '=') break;
        ++n;
      }
      if (n >= 8 && text.substr(start, n) != kMask) {
        out.copy(scheme.size());
        out.mask(n);
        handled = true;
      }
      break;
    }
    if (handled) continue;
    // scheme://user:password@host
    if (starts_with_at(text, at, "://")) {
      std::size_t user_end = at + 3;
      while (user_end < text.size() && is_ident_char(text[user_end])) ++user_end;
      if (user_end < text.size() && text[user_end] == ':') {
        std::size_t pass_end = user_end + 1;
        while (pass_end < text.size() && text[pass_end] != '@' && text[pass_end] != '/' &&
               text[pass_end] != ' ' && text[pass_end] != '\n')
          ++pass_end;
        if (pass_end < text.size() && text[pass_end] == '@' && pass_end > user_end + 1) {
          out.copy(user_end + 1 - at);
          out.mask(pass_end - user_end - 1);
          continue;
        }
      }
    }
    out.copy(1);
  }
  return out.take();
}

// Pass two: values assigned to secret-bearing names.
std::string scrub_assignments(std::string_view text) {
  Output out(text);
  while (!out.done()) {
    std::size_t at = out.pos();
    if (!is_ident_char(text[at]) || (at > 0 && is_ident_char(text[at - 1]))) {
      out.copy(1);
      continue;
    }
    std::size_t name_len = run_of(text, at, is_ident_char);
    if (!ends_secret_name(text.substr(at, name_len))) {
      out.copy(name_len);
      continue;
    }
    auto [start, length] = assigned_value(text, at + name_len);
    if (start == std::string_view::npos) {
      out.copy(name_len);
      continue;
    }
    out.copy(start - at);
    out.mask(length);
  }
  return out.take();
}

std::string scrub_known(std::string text, std::vector<std::string> known) {
  // The longest first, so a secret that contains another is masked whole.
  std::sort(known.begin(), known.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const auto& secret : known) {
    if (secret.size() < 6) continue;
    std::size_t at = 0;
    while ((at = text.find(secret, at)) != std::string::npos) {
      text.replace(at, secret.size(), kMask);
      at += kMask.size();
    }
  }
  return text;
}

std::mutex g_mutex;
std::vector<std::string>& registered() {
  static std::vector<std::string> list;
  return list;
}

}  // namespace

void add_known(std::string secret) {
  if (secret.size() < 6) return;
  std::lock_guard lock(g_mutex);
  auto& list = registered();
  if (std::find(list.begin(), list.end(), secret) == list.end()) list.push_back(std::move(secret));
}

void add_known_from_environment(std::span<const std::string_view> names) {
  for (auto name : names) {
    if (const char* value = std::getenv(std::string(name).c_str())) add_known(value);
  }
}

std::string secrets(std::string_view text, const std::vector<std::string>& known) {
  std::vector<std::string> all = known;
  {
    std::lock_guard lock(g_mutex);
    all.insert(all.end(), registered().begin(), registered().end());
  }
  std::string out = scrub_known(std::string(text), std::move(all));
  out = scrub_shapes(out);
  return scrub_assignments(out);
}

}  // namespace sidecar::scrub
