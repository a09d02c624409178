// File-name patterns as tools take them: "*" and "?" within one path segment, "**" across
// segments, "[abc]" classes and "{a,b}" alternatives. A pattern without "/" matches a file's
// name anywhere below the starting folder.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sidecar::agent::tools {

class Glob {
 public:
  explicit Glob(std::string_view pattern);
  // `path` is relative to the folder the search starts in, with "/" between segments.
  bool matches(std::string_view path) const;

 private:
  std::vector<std::string> alternatives_;
  bool name_only_ = false;
};

}  // namespace sidecar::agent::tools
