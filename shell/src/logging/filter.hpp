// Which events pass: directives of a target prefix and the most verbose level let through.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "level.hpp"

namespace velmora::logging {

// The environment variable that replaces the default filter.
inline constexpr const char* kFilterVariable = "VELMORA_LOG";

class Filter {
 public:
  struct Directive {
    std::string target;          // empty: every target
    std::optional<Level> level;  // nullopt: "off"
  };

  // INFO and more severe for velmora_command_lib and every target below it.
  static Filter default_filter();
  // "target=level", "level" or "target", separated by ","; nullopt when any piece is malformed.
  // Blank pieces are skipped, so an empty text gives a filter that passes nothing.
  static std::optional<Filter> parse(std::string_view text);
  // The variable's filter when it is set, valid UTF-8 and parses; else the default.
  static Filter from_environment(const char* variable = kFilterVariable);

  // The longest directive target that prefixes `target` decides.
  bool enabled(Level level, std::string_view target) const;
  const std::vector<Directive>& directives() const { return directives_; }

 private:
  std::vector<Directive> directives_;
};

}  // namespace velmora::logging
