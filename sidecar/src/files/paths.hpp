// Where a request may reach on disk: absolute paths inside the folder the request names, with
// real paths resolved so that neither ".." nor a symbolic link leads out of it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sidecar::files {

enum class Problem {
  bad_request,  // not absolute, NUL, "..", a missing or malformed argument
  outside,      // resolves outside the folder
  not_found,
  exists,      // the target is already there
  not_empty,   // a folder with contents
  wrong_kind,  // a folder where a file is needed, or the other way round
  too_large,
  binary,
  denied,  // the system's permissions refuse it
  failed,  // the system refused for another reason
};

// Thrown by the file and path functions; the routes turn it into an HTTP status.
struct Refusal {
  Problem problem;
  std::string message;
};

// The path as written, checked: absolute, without NUL and without a ".." segment; empty and "."
// segments and a trailing "/" are dropped. Throws bad_request.
std::string checked_path(std::string_view text, std::string_view what = "path");

// Whether `path` is `folder` or lies below it (both real, normal paths).
bool lies_inside(std::string_view path, std::string_view folder);

// An open descriptor, closed when this goes.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor();
  Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  int release();

 private:
  int fd_;
};

// The folder a request works in, resolved once; every path of the request must lie inside it.
class Root {
 public:
  // `directory` is the request's folder (the x-velmora-directory header or ?directory=).
  static Root open(const std::optional<std::string>& directory);

  const std::string& real() const { return real_; }

  // The real path of an existing entry inside the root; not_found or outside otherwise.
  std::string resolve(const std::string& path) const;
  // Refuses (outside) a descriptor whose real path is not inside the root, in case a folder
  // on the way was swapped after its path was resolved.
  void confirm(const Descriptor& opened, const std::string& shown) const;

 private:
  explicit Root(std::string real) : real_(std::move(real)) {}
  std::string real_;
};

// An entry named inside an open parent folder, for the calls that act on the entry itself
// (create, delete, rename) and so never follow a link in its last segment.
struct Entry {
  Descriptor folder;
  std::string name;
  std::string shown;  // the path as the client wrote it, checked
};

// The parent of `path` must exist inside the root; the name is its last segment.
Entry entry_in(const Root& root, const std::string& path);

// The system's text for an errno value, and the refusal for a failed call on `shown`.
std::string system_text(int error);
Refusal system_refusal(int error, const std::string& shown);

}  // namespace sidecar::files
