#include "http/reason.hpp"

#include <array>
#include <boost/locale/utf.hpp>

#include "scrub/scrub.hpp"

namespace sidecar::http {
namespace {

namespace utf = boost::locale::utf;

constexpr std::string_view kCutMark = "...";
// A cut falls back to the last blank when one lies this close, so that no word is halved.
constexpr std::size_t kCutWordReach = 24;

// U+00C0 to U+00FF in ASCII, German umlauts as they are written without them.
constexpr std::array<std::string_view, 64> kLatin1InAscii = {
    "A", "A", "A", "A", "Ae", "A", "AE", "C", "E", "E", "E", "E", "I",  "I", "I",  "I",
    "D", "N", "O", "O", "O",  "O", "Oe", "x", "O", "U", "U", "U", "Ue", "Y", "Th", "ss",
    "a", "a", "a", "a", "ae", "a", "ae", "c", "e", "e", "e", "e", "i",  "i", "i",  "i",
    "d", "n", "o", "o", "o",  "o", "oe", "/", "o", "u", "u", "u", "ue", "y", "th", "y"};

// The ASCII spelling of a character that is not printable ASCII; empty to drop it, " " for
// white space.
std::string_view ascii_spelling(utf::code_point code) {
  if (code < 0x20 || code == 0x7f) return " ";  // line breaks, tabs and other controls
  if (code >= 0xc0 && code <= 0xff) return kLatin1InAscii[code - 0xc0];
  switch (code) {
    case 0xa0:    // no-break space
    case 0x2002:  // en space
    case 0x2003:  // em space
    case 0x2009:  // thin space
    case 0x202f:  // narrow no-break space
      return " ";
    case 0xab:  // guillemets
    case 0xbb:
    case 0x201c:  // double quotation marks
    case 0x201d:
    case 0x201e:
      return "\"";
    case 0x2018:  // single quotation marks
    case 0x2019:
    case 0x201a:
    case 0x2032:  // prime
      return "'";
    case 0x2010:  // hyphens and dashes
    case 0x2011:
    case 0x2012:
    case 0x2013:
    case 0x2014:
    case 0x2212:  // minus sign
      return "-";
    case 0x2026:
      return "...";
    case 0x2022:  // bullet
      return "*";
    case 0x2192:
      return "->";
    case 0x2190:
      return "<-";
    default:
      return {};
  }
}

void append_collapsed(std::string& out, std::string_view piece) {
  for (char c : piece) {
    if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
    out += c;
  }
}

}  // namespace

std::string reason_phrase(std::string_view text) {
  std::string scrubbed = scrub::secrets(text);
  std::string line;
  auto at = scrubbed.cbegin();
  const auto end = scrubbed.cend();
  while (at != end) {
    auto start = at;
    utf::code_point code = utf::utf_traits<char>::decode(at, end);
    if (at == start) ++at;  // a byte that starts no character: dropped
    if (code == utf::illegal || code == utf::incomplete) continue;
    if (code >= 0x20 && code < 0x7f) {
      char printable = static_cast<char>(code);
      append_collapsed(line, {&printable, 1});
    } else {
      append_collapsed(line, ascii_spelling(code));
    }
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  if (line.size() > kReasonLimit) {
    std::size_t cut = kReasonLimit - kCutMark.size();
    std::size_t blank = line.rfind(' ', cut);
    if (blank != std::string::npos && cut - blank <= kCutWordReach) cut = blank;
    line.resize(cut);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    line += kCutMark;
  }
  return line;
}

}  // namespace sidecar::http
