// Semantic versions by the SemVer 2.0.0 grammar, ordered by its precedence with the build
// metadata as a last tie-break (so 1.2.0 is lower than 1.2.0+1).
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/result.hpp"

namespace velmora::cli {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers, empty when none
  std::vector<std::string> build;  // build metadata identifiers, empty when none

  std::string text() const;
  bool operator==(const Version&) const = default;
};

// The whole text must be one version: no prefix, no surrounding text. The error describes
// what is wrong.
fw::Result<Version> parse_version(std::string_view text);

std::strong_ordering compare(const Version& a, const Version& b);
inline bool operator<(const Version& a, const Version& b) {
  return compare(a, b) < 0;
}

}  // namespace velmora::cli
