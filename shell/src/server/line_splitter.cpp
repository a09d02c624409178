/*
 * Checks in one forward pass whether bytes are well-formed UTF-8, stopping at the first bad
 * sequence; empty input is valid.
 */
#include "line_splitter.hpp"

namespace velmora::server {

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  // The bound is tested before the byte is read, so a sequence cut off by the end of input fails
  // without reading past it.
  auto continuation = [&](std::size_t k) { return k < n && (at(k) & 0xC0u) == 0x80u; };
  while (i < n) {
    unsigned char lead = at(i);
    if (lead < 0x80) {
      ++i;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      if (!continuation(i + 1)) return false;
      i += 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      if (!continuation(i + 1) || !continuation(i + 2)) return false;
      unsigned char second = at(i + 1);
      // E0 9F BF would give U+07FF, which fits in two bytes.
      if (lead == 0xE0 && second < 0xA0) return false;  // overlong
      if (lead == 0xED && second > 0x9F) return false;  // surrogate
      i += 3;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      if (!continuation(i + 1) || !continuation(i + 2) || !continuation(i + 3)) return false;
      unsigned char second = at(i + 1);
      if (lead == 0xF0 && second < 0x90) return false;  // overlong
      if (lead == 0xF4 && second > 0x8F) return false;  // above U+10FFFF
      i += 4;
    } else {
      // Reached by a stray continuation byte (80 to BF), by C0 and C1, and by F5 to FF.
      return false;
    }
  }
  return true;
}

}  // namespace velmora::server
