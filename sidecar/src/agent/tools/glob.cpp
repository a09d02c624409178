/*
 * Compiles a file-name pattern once and tests many paths against it. The constructor strips
 * leading "./", notes whether a "/" is present and expands the braces into plain alternatives;
 * matches then picks the whole path or just its last part and tries the alternatives until one
 * fits. The matcher itself knows no braces, so expansion has to come first.
 */
#include "agent/tools/glob.hpp"

namespace sidecar::agent::tools {
namespace {

// Brace groups multiply: nine groups of two would give 512 patterns. Those past this limit are
// dropped without an error.
constexpr std::size_t kAlternativeLimit = 256;

// "{a,b}c" → "ac", "bc"; nested braces expand from the outside in.
void expand(const std::string& pattern, std::vector<std::string>& out) {
  if (out.size() >= kAlternativeLimit) return;
  std::size_t open = pattern.find('{');
  if (open == std::string::npos) {
    out.push_back(pattern);
    return;
  }
  int depth = 0;
  std::vector<std::size_t> commas;
  std::size_t close = std::string::npos;
  // Finds the brace that closes the first one, and the commas directly inside it. Commas of nested
  // groups are left for the recursive call: "{a,{b,c}}d" gives "ad" and "{b,c}d", which then gives
  // "bd" and "cd".
  for (std::size_t i = open; i < pattern.size(); ++i) {
    if (pattern[i] == '{') ++depth;
    if (pattern[i] == '}' && --depth == 0) {
      close = i;
      break;
    }
    if (pattern[i] == ',' && depth == 1) commas.push_back(i);
  }
  // A brace without its partner stays in the pattern and is matched as an ordinary character.
  if (close == std::string::npos) {
    out.push_back(pattern);
    return;
  }
  std::string head = pattern.substr(0, open);
  std::string tail = pattern.substr(close + 1);
  std::size_t start = open + 1;
  // The closing brace ends the last option just as a comma ends the others.
  commas.push_back(close);
  for (std::size_t comma : commas) {
    expand(head + pattern.substr(start, comma - start) + tail, out);
    start = comma + 1;
  }
}

bool match_class(std::string_view pattern, std::size_t& p, char c) {
  // pattern[p] is '['; on return p is past the closing ']'.
  std::size_t i = p + 1;
  bool negate = i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^');
  if (negate) ++i;
  bool found = false;
  bool first = true;
  // A "]" in first place is a member, not the end: "[]a]" matches "]" or "a".
  while (i < pattern.size() && (first || pattern[i] != ']')) {
    first = false;
    char low = pattern[i];
    char high = low;
    // A "-" right before the closing "]" is no range and counts as itself.
    if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
      high = pattern[i + 2];
      i += 2;
    }
    if (c >= low && c <= high) found = true;
    ++i;
  }
  p = i < pattern.size() ? i + 1 : i;
  return found != negate;
}

// Must use up the whole text, not just a part of it.
bool match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0;
  std::size_t t = 0;
  while (p < pattern.size()) {
    char c = pattern[p];
    if (c == '*') {
      bool across = p + 1 < pattern.size() && pattern[p + 1] == '*';
      if (across) {
        std::size_t rest = p + 2;
        // "**/" also matches no folder at all.
        if (rest < pattern.size() && pattern[rest] == '/') {
          if (match(pattern.substr(rest + 1), text.substr(t))) return true;
        }
        for (std::size_t i = t; i <= text.size(); ++i) {
          if (match(pattern.substr(rest), text.substr(i))) return true;
        }
        return false;
      }
      for (std::size_t i = t; i <= text.size(); ++i) {
        if (match(pattern.substr(p + 1), text.substr(i))) return true;
        if (i < text.size() && text[i] == '/') break;
      }
      return false;
    }
    if (t >= text.size()) return false;
    if (c == '?') {
      if (text[t] == '/') return false;
      ++p;
      ++t;
    } else if (c == '[') {
      if (text[t] == '/' || !match_class(pattern, p, text[t])) return false;
      ++t;
    } else {
      if (c == '\\' && p + 1 < pattern.size()) c = pattern[++p];
      if (c != text[t]) return false;
      ++p;
      ++t;
    }
  }
  return t == text.size();
}

}  // namespace

Glob::Glob(std::string_view pattern) {
  std::string text(pattern);
  while (text.rfind("./", 0) == 0) text.erase(0, 2);
  // Decided after "./" is gone and for the pattern as a whole, before the braces are expanded.
  name_only_ = text.find('/') == std::string::npos;
  expand(text, alternatives_);
}

bool Glob::matches(std::string_view path) const {
  std::string_view subject = path;
  if (name_only_) {
    auto slash = path.rfind('/');
    if (slash != std::string_view::npos) subject = path.substr(slash + 1);
  }
  for (const auto& alternative : alternatives_) {
    if (match(alternative, subject)) return true;
  }
  return false;
}

}  // namespace sidecar::agent::tools
