/*
 * Splits a path into a prefix, a root and components by scanning its bytes. prefix_length measures
 * the drive or server part, body_start skips the separators behind it, and strip_trailing shortens
 * the end without cutting into either; parent and file_name work on what is left, and the
 * extension functions build on those. The views returned point into the caller's text, which must
 * outlive them.
 */
#include "paths.hpp"

#include "text/text.hpp"

namespace velmora::os {

namespace {

bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

// The forms are tried from the most specific to the plainest. "C:\a" gives 2 and
// "\\server\share\x" gives 14, the length of "\\server\share"; a path without a prefix gives 0.
std::size_t PathRules::prefix_length(std::string_view path) const {
  if (style != PathStyle::Windows) return 0;
  auto separator_at = [&](std::size_t i) { return i < path.size() && is_separator(path[i]); };
  auto next_separator = [&](std::size_t from) {
    while (from < path.size() && !is_separator(path[from])) ++from;
    return from;
  };
  // "\\server\share": the server and the share belong to the prefix.
  auto server_and_share = [&](std::size_t from) {
    std::size_t server_end = next_separator(from);
    return server_end < path.size() ? next_separator(server_end + 1) : server_end;
  };
  if (separator_at(0) && separator_at(1)) {
    // "\\?\UNC\server\share" counts through the share, giving 20, and "\\?\C:\a" gives 6. Other
    // names reach to the next separator, so "\\.\COM1" gives 8.
    if (path.size() >= 4 && (path[2] == '?' || path[2] == '.') && separator_at(3)) {
      constexpr std::size_t rest = 4;
      if (path[2] == '?') {
        if (text::equals_ignore_ascii_case(path.substr(rest, 3), "UNC") && separator_at(rest + 3))
          return server_and_share(rest + 4);
        if (path.size() >= rest + 2 && is_ascii_letter(path[rest]) && path[rest + 1] == ':')
          return rest + 2;
      }
      return next_separator(rest);
    }
    // A third separator leaves no server name, so the path is taken as rooted without a prefix.
    if (separator_at(2)) return 0;
    return server_and_share(2);
  }
  if (path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':') return 2;
  return 0;
}

std::size_t PathRules::body_start(std::string_view path) const {
  // The whole run of separators counts as the root: "/usr" gives 1 and "C:\\a" gives 4.
  std::size_t start = prefix_length(path);
  while (start < path.size() && is_separator(path[start])) ++start;
  return start;
}

// "/a/b/./" loses its separator, then the ".", then the separator before it, and ends as "/a/b". A
// relative "." alone stays, because the component test needs at least two bytes.
std::string_view PathRules::strip_trailing(std::string_view path) const {
  std::size_t begin = body_start(path);
  std::size_t end = path.size();
  while (true) {
    while (end > begin && is_separator(path[end - 1])) --end;
    // A trailing "." component names the folder before it.
    if (end - begin >= 2 && path[end - 1] == '.' && is_separator(path[end - 2])) {
      --end;
      continue;
    }
    break;
  }
  return path.substr(0, end);
}

bool PathRules::is_absolute(std::string_view path) const {
  if (style == PathStyle::Posix) return !path.empty() && path[0] == '/';
  std::size_t prefix = prefix_length(path);
  // "\a" stops here since it names no drive. "C:a" has a prefix but no separator after it, so the
  // last test rejects it as relative to the drive's current folder.
  if (prefix == 0) return false;
  if (is_separator(path[0])) return true;  // UNC, verbatim and device prefixes
  return prefix < path.size() && is_separator(path[prefix]);
}

std::optional<std::string_view> PathRules::parent(std::string_view path) const {
  std::string_view stripped = strip_trailing(path);
  std::size_t begin = body_start(path);
  if (stripped.size() <= begin) return std::nullopt;
  std::size_t start = stripped.size();
  while (start > begin && !is_separator(stripped[start - 1])) --start;
  while (start > begin && is_separator(stripped[start - 1])) --start;
  // The scans stop at `begin`, so the root survives: the parent of "/a" is "/". Stripping once
  // more removes a "." left at the end, so "a/./b" gives "a".
  return strip_trailing(stripped.substr(0, start));
}

std::optional<std::string_view> PathRules::file_name(std::string_view path) const {
  std::string_view stripped = strip_trailing(path);
  std::size_t begin = body_start(path);
  if (stripped.size() <= begin) return std::nullopt;
  std::size_t start = stripped.size();
  while (start > begin && !is_separator(stripped[start - 1])) --start;
  std::string_view name = stripped.substr(start);
  if (name == "." || name == "..") return std::nullopt;
  return name;
}

std::optional<std::string_view> PathRules::extension(std::string_view path) const {
  auto name = file_name(path);
  if (!name) return std::nullopt;
  std::size_t dot = name->rfind('.');
  // A dot at the start marks a hidden name, not an extension, so ".profile" has none, while
  // "a.tar.gz" gives "gz".
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name->substr(dot + 1);
}

std::optional<std::string_view> PathRules::file_stem(std::string_view path) const {
  auto name = file_name(path);
  if (!name) return std::nullopt;
  std::size_t dot = name->rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name->substr(0, dot);
}

std::string PathRules::with_extension(std::string_view path, std::string_view ext) const {
  // Stripping first puts the extension on the name itself: "C:\bin\" with "exe" becomes
  // "C:\bin.exe".
  std::string out(strip_trailing(path));
  out += '.';
  out += ext;
  return out;
}

std::string PathRules::join(std::string_view base, std::string_view component) const {
  std::string out(base);
  if (out.empty()) return std::string(component);
  // "C:" with "a" stays "C:a"; a separator would turn a path relative to the drive into one from
  // its root.
  bool bare_drive = style == PathStyle::Windows && out.size() == 2 && prefix_length(out) == 2;
  if (!is_separator(out.back()) && !bare_drive) out += separator();
  out += component;
  return out;
}

std::string PathRules::pop(std::string_view path) const {
  auto up = parent(path);
  // A single relative name has an empty parent, not none, so it pops to the empty text.
  return std::string(up ? *up : path);
}

}  // namespace velmora::os
