// Small text helpers for what child programs write.
#pragma once

#include <string>
#include <string_view>

namespace velmora::cli {

// Leading and trailing Unicode white space removed; `text` must be valid UTF-8.
std::string_view trim_unicode_space(std::string_view text);

// UTF-8 with every invalid sequence replaced by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace velmora::cli
