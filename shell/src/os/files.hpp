#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

#include "framework/result.hpp"

namespace velmora::os {

// The whole file, or the system's reason it cannot be read; more than `limit` bytes fail.
fw::Result<std::string> read_whole_file(
    std::string_view path, std::size_t limit = std::numeric_limits<std::size_t>::max());

}  // namespace velmora::os
