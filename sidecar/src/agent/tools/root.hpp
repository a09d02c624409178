// The session's directory as the one place file tools may touch. Paths are resolved one
// component at a time from a descriptor of the directory, never through the path text:
// "..", absolute paths and symbolic links that lead outside are refused, and every step
// opens with O_NOFOLLOW, so a link swapped in between check and use is refused as well.
#pragma once

#include <unistd.h>

#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace sidecar::agent::tools {

// An owned file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Where a path leads: the directory that holds its last component, and that component's
// name (empty for the root itself). `exists` tells whether an entry of that name is there.
struct Location {
  Fd parent;
  std::string name;
  std::string relative;  // from the root, "." for the root itself
  bool exists = false;
};

class Root {
 public:
  // The directory must exist; its canonical path is what absolute paths are compared with.
  static std::variant<Root, std::string> open(const std::string& directory);

  const std::string& path() const { return path_; }

  enum class Missing { Refuse, CreateParents };
  // `path` as a tool's input gives it: relative to the root, or absolute inside it.
  std::variant<Location, std::string> resolve(std::string_view path,
                                              Missing missing = Missing::Refuse) const;

  // A readable descriptor of a directory inside the root ("." is the root).
  std::variant<Fd, std::string> open_directory(std::string_view path) const;

 private:
  Root(Fd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
  Fd fd_;  // O_PATH descriptor of the root
  std::string path_;
};

// Opens `location`'s entry below its parent without following a link.
Fd open_at(const Location& location, int flags, mode_t mode = 0);

}  // namespace sidecar::agent::tools
