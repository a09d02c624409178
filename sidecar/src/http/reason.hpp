// The reason phrase of an error answer: the refusal's own text, fit for a status line, so that
// a client which reads only the status line still tells the user why.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sidecar::http {

inline constexpr std::size_t kReasonLimit = 160;

// `text` scrubbed of secrets and made one line of printable ASCII: letters and punctuation
// outside ASCII are spelled in ASCII where a spelling is usual ("ü" as "ue", "…" as "..."),
// other characters are dropped, runs of white space become one blank, and a text longer than
// kReasonLimit is cut, ending "...". Empty when nothing printable is left.
std::string reason_phrase(std::string_view text);

}  // namespace sidecar::http
