/*
 * Reads a file into memory in pieces of up to 16384 bytes, checking its kind before the first read
 * and its size after each one. Each return after a successful open closes the descriptor first.
 */
#include "files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velmora::os {

fw::Result<std::string> read_whole_file(std::string_view path, std::size_t limit) {
  // Opening a named pipe would wait for a writer; without one it is refused instead.
  int fd = ::open(std::string(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fw::fail(std::strerror(errno));
  struct stat info {};
  // A folder passes this check; the first read then fails with the system's reason.
  if (::fstat(fd, &info) != 0 || S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)) {
    ::close(fd);
    return fw::fail("not a regular file");
  }
  std::string content;
  char buffer[16384];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first because close may overwrite errno.
      int error = errno;
      ::close(fd);
      return fw::fail(std::strerror(error));
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
    // Exactly `limit` bytes still pass: with a limit of 10, the eleventh byte fails.
    if (content.size() > limit) {
      ::close(fd);
      return fw::fail("file is larger than " + std::to_string(limit) + " bytes");
    }
  }
  ::close(fd);
  return content;
}

}  // namespace velmora::os
