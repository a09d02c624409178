#include "terminal/utf8.hpp"

namespace sidecar::terminal {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool continuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

// The length of the character that starts with `lead`, 0 for a byte that starts none.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// The second byte's narrower range after some leads: no overlong forms, no surrogates, nothing
// above U+10FFFF.
bool second_fits(unsigned char lead, unsigned char second) {
  switch (lead) {
    case 0xE0:
      return second >= 0xA0 && second <= 0xBF;
    case 0xED:
      return second >= 0x80 && second <= 0x9F;
    case 0xF0:
      return second >= 0x90 && second <= 0xBF;
    case 0xF4:
      return second >= 0x80 && second <= 0x8F;
    default:
      return continuation(second);
  }
}

}  // namespace

std::string Utf8Stream::feed(std::string_view bytes) {
  std::string data = std::move(held_);
  held_.clear();
  data.append(bytes);
  std::string out;
  out.reserve(data.size());
  std::size_t i = 0;
  while (i < data.size()) {
    auto lead = static_cast<unsigned char>(data[i]);
    std::size_t length = sequence_length(lead);
    if (length == 1) {
      out += static_cast<char>(lead);
      ++i;
      continue;
    }
    if (length == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    // How many of the following bytes belong to this character.
    std::size_t valid = 1;
    while (valid < length && i + valid < data.size()) {
      auto next = static_cast<unsigned char>(data[i + valid]);
      bool fits = valid == 1 ? second_fits(lead, next) : continuation(next);
      if (!fits) break;
      ++valid;
    }
    if (valid == length) {
      out.append(data, i, length);
      i += length;
    } else if (i + valid == data.size()) {
      held_ = data.substr(i);  // a character the next read completes
      break;
    } else {
      out += kReplacement;
      i += valid;
    }
  }
  return out;
}

std::string Utf8Stream::finish() {
  std::string out;
  if (!held_.empty()) out = kReplacement;
  held_.clear();
  return out;
}

}  // namespace sidecar::terminal
