/*
 * Decodes, checks, trims and compares text held as bytes. decode_at is the shared core: the lossy
 * conversion, the validity check and both trimming directions step through UTF-8 with it, so a
 * change to its bounds or lengths alters them together. The trimming functions return views into
 * the caller's buffer, which must outlive the result. The case-insensitive functions work byte by
 * byte through ascii_lower and never decode.
 */
#include "text/text.hpp"

#include <optional>

namespace velmora::text {

namespace {

// U+FFFD as its three UTF-8 bytes.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Writes 1 to 4 bytes by size of the code point and checks nothing: the caller must pass no
// surrogate and nothing above U+10FFFF. U+20AC, for example, takes the three-byte branch and
// becomes E2 82 AC.
void append_code_point(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The length is at least 1 even for a bad byte, so a loop that advances by it always ends.
struct Decoded {
  std::size_t length = 1;          // bytes taken: the character, or the ill-formed subpart
  std::optional<char32_t> scalar;  // none for an ill-formed subpart
};

// Decodes the character at `pos`, with the bounds of the second byte that keep out overlong
// forms, surrogates and values beyond U+10FFFF.
Decoded decode_at(std::string_view bytes, std::size_t pos) {
  // `pos` must be less than bytes.size(); the callers check this before the call.
  auto lead = static_cast<unsigned char>(bytes[pos]);
  if (lead < 0x80) return {1, lead};
  int need = 0;
  unsigned char lower = 0x80;
  unsigned char upper = 0xBF;
  char32_t value = 0;
  // C0 and C1 could only start overlong forms of values below 0x80, so the range begins at C2.
  // They, stray continuation bytes and F5 to FF take the last branch, one byte at a time.
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    value = lead & 0x0F;
    if (lead == 0xE0) lower = 0xA0;
    if (lead == 0xED) upper = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    value = lead & 0x07;
    if (lead == 0xF0) lower = 0x90;
    if (lead == 0xF4) upper = 0x8F;
  } else {
    return {1, std::nullopt};
  }
  std::size_t next = pos + 1;
  for (int taken = 0; taken < need; ++taken, ++next) {
    if (next >= bytes.size()) return {next - pos, std::nullopt};
    auto byte = static_cast<unsigned char>(bytes[next]);
    // The offending byte is not counted, because it may start a character of its own: E2 82 41
    // gives length 2 without a scalar, and the next call reads 41 as "A".
    if (byte < lower || byte > upper) return {next - pos, std::nullopt};
    // The narrowed bounds hold for the second byte; later bytes use the full continuation range.
    lower = 0x80;
    upper = 0xBF;
    value = (value << 6) | (byte & 0x3F);
  }
  return {next - pos, value};
}

bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// Start of the character that ends at `end`, when it is a well-formed one.
std::optional<std::pair<std::size_t, char32_t>> last_character(std::string_view text,
                                                               std::size_t end) {
  for (std::size_t back = 1; back <= 4 && back <= end; ++back) {
    std::size_t start = end - back;
    if ((static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) continue;
    auto decoded = decode_at(text, start);
    // The decoded length must reach exactly to `end`. For 41 80 the search steps back over 80 to
    // 41, which decodes with length 1 instead of 2, so the stray byte yields none.
    if (decoded.scalar && decoded.length == back) return std::make_pair(start, *decoded.scalar);
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    auto decoded = decode_at(bytes, pos);
    if (decoded.scalar) {
      out.append(bytes.substr(pos, decoded.length));
    } else {
      out += kReplacement;
    }
    pos += decoded.length;
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t pos = 0; pos < bytes.size();) {
    auto decoded = decode_at(bytes, pos);
    if (!decoded.scalar) return false;
    pos += decoded.length;
  }
  return true;
}

std::string utf16_lossy(std::u16string_view units) {
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t unit = units[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      // Each half carries ten bits above the 0x10000 offset: D83D DE00 gives 0x10000 + 0xF400 +
      // 0x200 = U+1F600.
      append_code_point(out, 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      out += kReplacement;
    } else {
      append_code_point(out, unit);
    }
  }
  return out;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto decoded = decode_at(text, begin);
    // An ill-formed byte counts as text and stops the trimming at this end, as it does at the
    // other.
    if (!decoded.scalar || !is_white_space(*decoded.scalar)) break;
    begin += decoded.length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    auto last = last_character(text, end);
    if (!last || !is_white_space(last->second)) break;
    end = last->first;
  }
  return text.substr(begin, end - begin);
}

std::string_view trim_name(std::string_view text) {
  text = trim_white_space(text);
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  // For a lone quote the first loop empties the view, and the second loop's empty test keeps
  // back() from being called on it.
  return text;
}

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

bool ends_with_ignore_ascii_case(std::string_view text, std::string_view suffix) {
  // The size test must come first, or the subtraction would wrap around for a suffix longer than
  // the text.
  return text.size() >= suffix.size() &&
         equals_ignore_ascii_case(text.substr(text.size() - suffix.size()), suffix);
}

std::size_t find_ignore_ascii_case(std::string_view text, std::string_view needle) {
  if (needle.size() > text.size()) return std::string_view::npos;
  // An empty needle matches at offset 0, even in an empty text.
  for (std::size_t pos = 0; pos + needle.size() <= text.size(); ++pos) {
    if (equals_ignore_ascii_case(text.substr(pos, needle.size()), needle)) return pos;
  }
  return std::string_view::npos;
}

}  // namespace velmora::text
