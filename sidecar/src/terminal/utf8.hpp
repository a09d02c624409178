// Terminal output travels in WebSocket text frames, which must hold whole, valid UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace sidecar::terminal {

// Cuts a byte stream into valid UTF-8 texts: a character split across two reads is held back
// for the next one, and bytes that are no UTF-8 become U+FFFD.
class Utf8Stream {
 public:
  std::string feed(std::string_view bytes);
  // At the end of the stream: what is still held back, as replacement characters.
  std::string finish();

 private:
  std::string held_;
};

}  // namespace sidecar::terminal
