#include "fatal.hpp"

#include <unistd.h>

#include <string>

namespace velmora {

void fatal_startup(std::string_view message, std::string_view cause) {
  std::string line(message);
  if (!cause.empty()) {
    line += ": ";
    line += cause;
  }
  line += '\n';
  std::string_view rest = line;
  while (!rest.empty()) {
    ssize_t written = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (written <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
  // Skips static destructors and exit handlers: other threads may still be running.
  ::_exit(kFatalExitStatus);
}

}  // namespace velmora
