/*
 * Makes a proxy-bypass variable of the process environment cover the loopback hosts while keeping
 * the entries already there.
 */
#include "proxy_env.hpp"

#include <cstdlib>
#include <vector>

#include "text/text.hpp"

namespace velmora {

// For ` a ,,LOCALHOST` the entries are `a` and `LOCALHOST`; the latter matches despite its case
// and keeps its spelling, and the two other loopback hosts are appended. Duplicates already in the
// list stay.
std::string with_loopback_hosts(std::string_view list) {
  std::vector<std::string_view> entries;
  while (true) {
    auto comma = list.find(',');
    std::string_view piece = text::trim_white_space(list.substr(0, comma));
    if (!piece.empty()) entries.push_back(piece);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  std::vector<std::string_view> missing;
  for (auto host : kLoopbackHosts) {
    bool present = false;
    for (auto entry : entries) present = present || text::equals_ignore_ascii_case(entry, host);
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
  if (value != nullptr && text::is_valid_utf8(value)) current = value;
  // Builds an owned string first, because `current` views the environment's own storage, which
  // setting the variable may replace.
  std::string rewritten = with_loopback_hosts(current);
  ::setenv(name, rewritten.c_str(), 1);
}

}  // namespace velmora
