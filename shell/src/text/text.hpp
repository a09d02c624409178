// Text rules shared by the desktop commands: UTF-8 and UTF-16 decoding with replacement,
// trimming by the Unicode White_Space property, and ASCII-only case folding.
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::text {

// Every ill-formed sequence (each maximal subpart, as Unicode recommends) becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// UTF-16 code units to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf16_lossy(std::u16string_view units);

// Removes characters of the Unicode White_Space property at both ends.
std::string_view trim_white_space(std::string_view text);

// White space at both ends, then every double quote at either end, in this order: white
// space inside the quotes stays, and several pairs of quotes all go.
std::string_view trim_name(std::string_view text);

constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Only A to Z are folded; every other byte is compared exactly.
std::string ascii_lowercase(std::string_view text);
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);
bool ends_with_ignore_ascii_case(std::string_view text, std::string_view suffix);
// Byte offset of the first match of `needle`, ignoring ASCII case; npos when none.
std::size_t find_ignore_ascii_case(std::string_view text, std::string_view needle);

// ASCII digits with one optional leading "+" (no "-", no blanks), within the range of T.
template <std::unsigned_integral T>
std::optional<T> parse_unsigned_decimal(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uintmax_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uintmax_t>(c - '0');
    if (value > std::numeric_limits<T>::max()) return std::nullopt;
  }
  return static_cast<T>(value);
}

}  // namespace velmora::text
