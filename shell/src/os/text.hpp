// Text rules shared by the desktop commands: UTF-8 and UTF-16 decoding with replacement,
// trimming by the Unicode White_Space property, and ASCII-only case folding.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::os {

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

}  // namespace velmora::os
