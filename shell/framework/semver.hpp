// Semantic versions by the SemVer 2.0.0 grammar: ordered by its precedence, or with the build
// metadata as a last tie-break (so 1.2.0 is lower than 1.2.0+1) where an installed program is
// compared with the one we ship.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

namespace velmora::fw {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers, empty when none
  std::vector<std::string> build;  // build metadata identifiers, empty when none

  // The whole text must be one version: no prefix, no surrounding text. The error describes
  // what is wrong.
  static Result<SemVer> parse(std::string_view text);
  std::string text() const;
  bool operator==(const SemVer&) const = default;
};

// SemVer precedence; build metadata is ignored.
std::strong_ordering compare(const SemVer& a, const SemVer& b);
// Precedence, then the build metadata: numbers by value and, equal in value, the shorter text
// first; an absent build metadata lowest.
std::strong_ordering compare_with_build(const SemVer& a, const SemVer& b);

}  // namespace velmora::fw
