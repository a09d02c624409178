/*
 * Decides which log events pass, from a list of directives that each pair a target prefix with a
 * level or "off". The list comes from a comma-separated text, usually an environment variable, or
 * from a built-in default. Parsing is all or nothing: one malformed piece rejects the whole text.
 * At each check the longest matching prefix decides, whatever the order of the directives.
 */
#include "filter.hpp"

#include <cstdlib>

#include "text/text.hpp"

namespace velmora::logging {

namespace {

std::string_view trim(std::string_view text) {
  constexpr std::string_view blanks = " \t\r\n\f\v";
  auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

bool is_target(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == ':' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// A level name or "off"; false when the text is neither.
bool read_level(std::string_view text, std::optional<Level>& level) {
  // Setting bit 0x20 lowers an ASCII capital, so "OFF" and "Off" match too. Success with an empty
  // `level` means "off", which is why the result is a separate bool.
  if (text.size() == 3 && (text[0] | 0x20) == 'o' && (text[1] | 0x20) == 'f' &&
      (text[2] | 0x20) == 'f') {
    level.reset();
    return true;
  }
  level = parse_level(text);
  return level.has_value();
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      return "WARN";
    case Level::Info:
      return "INFO";
    case Level::Debug:
      return "DEBUG";
    case Level::Trace:
      return "TRACE";
  }
  return "TRACE";
}

std::optional<Level> parse_level(std::string_view text) {
  std::string lower;
  for (char c : text) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  if (lower == "error") return Level::Error;
  if (lower == "warn") return Level::Warn;
  if (lower == "info") return Level::Info;
  if (lower == "debug") return Level::Debug;
  if (lower == "trace") return Level::Trace;
  return std::nullopt;
}

Filter Filter::default_filter() {
  Filter filter;
  filter.directives_.push_back({"velmora_command_lib", Level::Info});
  return filter;
}

std::optional<Filter> Filter::parse(std::string_view text) {
  Filter filter;
  while (true) {
    auto comma = text.find(',');
    std::string_view piece = trim(text.substr(0, comma));
    if (!piece.empty()) {
      Directive directive;
      // For "warn, glib=off" the first piece has no "=" and becomes a directive with an empty
      // target at Warn, and the second silences glib. "=info" fails because an empty target is not
      // accepted before "=".
      if (auto equals = piece.find('='); equals != std::string_view::npos) {
        std::string_view target = trim(piece.substr(0, equals));
        if (!is_target(target) || !read_level(trim(piece.substr(equals + 1)), directive.level)) {
          return std::nullopt;
        }
        directive.target = target;
      } else if (!read_level(piece, directive.level)) {
        if (!is_target(piece)) return std::nullopt;
        directive.target = piece;
        directive.level = Level::Trace;
      }
      filter.directives_.push_back(std::move(directive));
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return filter;
}

Filter Filter::from_environment(const char* variable) {
  const char* value = std::getenv(variable);
  // A variable that is set but empty still parses, to a filter without directives, so it silences
  // ordinary events instead of restoring the default.
  if (value == nullptr || !text::is_valid_utf8(value)) return default_filter();
  auto parsed = parse(value);
  return parsed ? std::move(*parsed) : default_filter();
}

bool Filter::enabled(Level level, std::string_view target) const {
  const Directive* best = nullptr;
  for (const auto& directive : directives_) {
    if (!target.starts_with(directive.target)) continue;
    // With equal lengths the later directive wins, so "glib=warn,glib=debug" ends at Debug.
    if (best == nullptr || directive.target.size() >= best->target.size()) best = &directive;
  }
  // More severe levels have smaller numbers: under Info (3), Warn (2) passes and Debug (4) does
  // not.
  return best != nullptr && best->level.has_value() && level <= *best->level;
}

}  // namespace velmora::logging
