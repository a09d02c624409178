#include "proxy_env.hpp"

#include <cstdlib>
#include <vector>

#include "logging/filter.hpp"

namespace velmora {

namespace {

// Unicode white space, in its UTF-8 forms.
constexpr std::string_view kUnicodeSpaces[] = {" ",
                                               "\t",
                                               "\n",
                                               "\v",
                                               "\f",
                                               "\r",
                                               "\xC2\x85",
                                               "\xC2\xA0",
                                               "\xE1\x9A\x80",
                                               "\xE2\x80\x80",
                                               "\xE2\x80\x81",
                                               "\xE2\x80\x82",
                                               "\xE2\x80\x83",
                                               "\xE2\x80\x84",
                                               "\xE2\x80\x85",
                                               "\xE2\x80\x86",
                                               "\xE2\x80\x87",
                                               "\xE2\x80\x88",
                                               "\xE2\x80\x89",
                                               "\xE2\x80\x8A",
                                               "\xE2\x80\xA8",
                                               "\xE2\x80\xA9",
                                               "\xE2\x80\xAF",
                                               "\xE2\x81\x9F",
                                               "\xE3\x80\x80"};

std::string_view trim_unicode(std::string_view text) {
  for (bool stripped = true; stripped;) {
    stripped = false;
    for (auto space : kUnicodeSpaces) {
      if (text.starts_with(space)) {
        text.remove_prefix(space.size());
        stripped = true;
      }
      if (text.ends_with(space)) {
        text.remove_suffix(space.size());
        stripped = true;
      }
    }
  }
  return text;
}

bool equals_ascii_case_insensitive(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::string with_loopback_hosts(std::string_view list) {
  std::vector<std::string_view> entries;
  while (true) {
    auto comma = list.find(',');
    std::string_view piece = trim_unicode(list.substr(0, comma));
    if (!piece.empty()) entries.push_back(piece);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  std::vector<std::string_view> missing;
  for (auto host : kLoopbackHosts) {
    bool present = false;
    for (auto entry : entries) present = present || equals_ascii_case_insensitive(entry, host);
    if (!present) missing.push_back(host);
  }
  entries.insert(entries.end(), missing.begin(), missing.end());
  std::string joined;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) joined += ',';
    joined += entries[i];
  }
  return joined;
}

void ensure_loopback_no_proxy(const char* name) {
  const char* value = std::getenv(name);
  std::string_view current;
  if (value != nullptr && logging::is_valid_utf8(value)) current = value;
  std::string rewritten = with_loopback_hosts(current);
  ::setenv(name, rewritten.c_str(), 1);
}

}  // namespace velmora
