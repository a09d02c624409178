/*
 * Answers by trying render nodes one after another and stopping at the first that opens; the form
 * without parameters keeps that answer for the life of the process.
 */
#include "gpu.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace velmora::fw {

bool gpu_renders(const std::filesystem::path& dri, std::string_view always_software) {
  if (!always_software.empty() && always_software != "0" && always_software != "false") {
    return false;
  }
  std::error_code ec;
  // With ec given, a missing or unreadable folder yields an empty range here, so the answer is
  // false.
  for (const auto& entry : std::filesystem::directory_iterator(dri, ec)) {
    if (entry.path().filename().string().rfind("renderD", 0) != 0) continue;
    int fd = ::open(entry.path().c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) continue;
    ::close(fd);
    return true;
  }
  return false;
}

bool gpu_renders() {
  static const bool renders = [] {
    const char* software = std::getenv("LIBGL_ALWAYS_SOFTWARE");
    return gpu_renders("/dev/dri", software != nullptr ? software : "");
  }();
  return renders;
}

}  // namespace velmora::fw
