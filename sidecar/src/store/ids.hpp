#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace sidecar {

// A random id behind a prefix naming its kind ("ses_", "msg_", "prt_", "kn_").
std::string new_id(std::string_view prefix);

inline std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace sidecar
