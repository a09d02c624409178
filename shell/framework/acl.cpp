/*
 * Decides whether a command may run by looking its key up in the denied and then the allowed lists
 * and testing each entry's glob patterns against the caller's labels. A matching denial wins over
 * any allowance, and a key without a matching allowance is refused. The matcher works on views
 * without allocating and backtracks only to the latest star.
 */
#include "acl.hpp"

namespace velmora::fw {

namespace {

// One hit in either list is enough, so an entry with both lists empty matches nothing.
bool entry_matches(const AclEntry& entry, std::string_view window, std::string_view webview) {
  for (const auto& pattern : entry.windows) {
    if (glob_match(pattern, window)) return true;
  }
  for (const auto& pattern : entry.webviews) {
    if (glob_match(pattern, webview)) return true;
  }
  return false;
}

// One "[...]" set at pattern[p] (just past the '['); answers whether `c` is in it and moves p
// past the closing bracket. A set without a closing bracket matches nothing.
bool match_set(std::string_view pattern, std::size_t& p, char c) {
  bool negate = p < pattern.size() && (pattern[p] == '!' || pattern[p] == '^');
  if (negate) ++p;
  bool matched = false;
  bool first = true;
  // A ']' in first place counts as a member, so "[]a]" holds ']' and 'a'.
  while (p < pattern.size() && (first || pattern[p] != ']')) {
    first = false;
    char low = pattern[p];
    char high = low;
    // A '-' right before the closing bracket is an ordinary member: "[a-]" holds 'a' and '-'.
    if (p + 2 < pattern.size() && pattern[p + 1] == '-' && pattern[p + 2] != ']') {
      high = pattern[p + 2];
      p += 2;
    }
    if (c >= low && c <= high) matched = true;
    ++p;
  }
  if (p >= pattern.size()) return false;
  ++p;  // the closing bracket
  return matched != negate;
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
      continue;
    }
    if (p < pattern.size() && pattern[p] == '?') {
      ++p;
      ++t;
      continue;
    }
    if (p < pattern.size() && pattern[p] == '[') {
      // A set that fails goes on to the backtracking below; its '[' is not compared as a literal.
      std::size_t q = p + 1;
      if (match_set(pattern, q, text[t])) {
        p = q;
        ++t;
        continue;
      }
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
      continue;
    }
    if (star == std::string_view::npos) return false;
    // Let the last star swallow one more character and retry. For "a*bc" on "abbc", 'c' fails at
    // index 2, so matching restarts there with 'b' and succeeds.
    p = star + 1;
    t = ++resume;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

Result<void> PermissionSet::check(std::string_view key, std::string_view window,
                                  std::string_view webview) const {
  auto refused = [key] { return fail("Command " + std::string(key) + " not allowed by ACL"); };
  if (auto denied = denied_.find(key); denied != denied_.end()) {
    for (const auto& entry : denied->second) {
      if (entry_matches(entry, window, webview)) return refused();
    }
  }
  auto allowed = allowed_.find(key);
  if (allowed == allowed_.end()) return refused();
  for (const auto& entry : allowed->second) {
    if (entry_matches(entry, window, webview)) return {};
  }
  return refused();
}

const Scope* PermissionSet::global_scope(std::string_view plugin) const {
  auto found = global_scopes_.find(plugin);
  return found == global_scopes_.end() ? nullptr : &found->second;
}

}  // namespace velmora::fw
