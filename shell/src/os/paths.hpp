// Path rules as pure text functions, for the Windows forms the desktop commands were designed
// around (drive letters, UNC and verbatim prefixes, "\" and "/" both separating) and for the
// POSIX paths of the live lookups here. Paths are bytes; nothing touches the file system.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora::os {

enum class PathStyle { Windows, Posix };

struct PathRules {
  PathStyle style = PathStyle::Posix;

  bool is_separator(char c) const { return c == '/' || (style == PathStyle::Windows && c == '\\'); }
  char separator() const { return style == PathStyle::Windows ? '\\' : '/'; }

  // Windows: a drive letter followed by a root, or a UNC, verbatim or device prefix.
  // POSIX: a leading "/".
  bool is_absolute(std::string_view path) const;
  // The path without its last component, trailing separators dropped; none for an empty
  // path, a root or a bare prefix. The parent of a single relative name is the empty text.
  std::optional<std::string_view> parent(std::string_view path) const;
  // The last component; none when there is none or it is "..".
  std::optional<std::string_view> file_name(std::string_view path) const;
  // The file name up to its last "."; the whole name when it has no extension.
  std::optional<std::string_view> file_stem(std::string_view path) const;
  // The text after the last "." of the file name; none when the name has no "." other than
  // a leading one. "name." has the empty extension.
  std::optional<std::string_view> extension(std::string_view path) const;
  // The path with "." and `extension` appended to its file name.
  std::string with_extension(std::string_view path, std::string_view extension) const;
  // `component` appended as one more component.
  std::string join(std::string_view base, std::string_view component) const;
  // The path without its last component; a root or bare prefix stays as it is.
  std::string pop(std::string_view path) const;

 private:
  // Length of the drive, UNC, verbatim or device prefix (Windows only).
  std::size_t prefix_length(std::string_view path) const;
  // Where the components begin: after the prefix and a root separator.
  std::size_t body_start(std::string_view path) const;
  // The path with trailing separators and trailing "." components dropped.
  std::string_view strip_trailing(std::string_view path) const;
};

inline constexpr PathRules kWindowsPaths{PathStyle::Windows};
inline constexpr PathRules kPosixPaths{PathStyle::Posix};

}  // namespace velmora::os
