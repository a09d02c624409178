// Sizes as users read them in messages: "32 MiB", "64 KiB", "100 bytes".
#pragma once

#include <cstddef>
#include <string>

namespace sidecar::app {

inline std::string size_text(std::size_t bytes) {
  if (bytes != 0 && bytes % (1 << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes != 0 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace sidecar::app
