/*
 * Decides whether a path from a request may be used and turns failures into Refusals. checked_path
 * tidies the text without touching the disk. Root::open fixes the request's folder as a real path,
 * and resolve follows all links of a path and compares the result with it. Because the disk can
 * change between that check and an open, confirm repeats the comparison on the opened descriptor.
 * entry_in joins these steps for callers that act on a name within a folder.
 */
#include "files/paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace sidecar::files {

std::string system_text(int error) {
  return std::strerror(error);
}

// Empty and "." segments are dropped and a trailing slash disappears: "//a/./b/" becomes "/a/b".
// ".." is refused instead of folded, because after a link the parent on disk is not the one the
// text suggests. The last argument only names the field in messages.
std::string checked_path(std::string_view text, std::string_view what) {
  std::string name(what);
  if (text.empty()) throw Refusal{Problem::bad_request, name + " is missing"};
  if (text.find('\0') != std::string_view::npos) {
    throw Refusal{Problem::bad_request, name + " must not contain NUL"};
  }
  if (text.front() != '/') throw Refusal{Problem::bad_request, name + " must be absolute"};
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t slash = text.find('/', start);
    if (slash == std::string_view::npos) slash = text.size();
    std::string_view segment = text.substr(start, slash - start);
    // After the last segment this is size + 1, which ends the loop.
    start = slash + 1;
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") throw Refusal{Problem::bad_request, name + " must not contain \"..\""};
    out += '/';
    out += segment;
  }
  // Nothing is left of inputs such as "/" or "/./", which all mean the root folder.
  return out.empty() ? "/" : out;
}

// Both paths must be real ones without a trailing slash. The character after the prefix has to be
// a slash: "/a/bc" begins with "/a/b" but lies beside it. "/" needs its own case, as it already
// ends in that slash.
bool lies_inside(std::string_view path, std::string_view folder) {
  if (folder == "/") return !path.empty() && path.front() == '/';
  return path == folder || (path.size() > folder.size() &&
                            path.substr(0, folder.size()) == folder && path[folder.size()] == '/');
}

Descriptor::~Descriptor() {
  if (fd_ >= 0) ::close(fd_);
}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
  // Moving onto itself would otherwise close the descriptor and keep its number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

// The caller becomes responsible for closing the result; the destructor then finds -1 and does
// nothing.
int Descriptor::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

Refusal system_refusal(int error, const std::string& shown) {
  switch (error) {
    case ENOENT:
      return {Problem::not_found, "No such file or folder: " + shown};
    case ENOTDIR:
      return {Problem::wrong_kind, "Not a folder on the way to " + shown};
    case ELOOP:
      return {Problem::bad_request, "Too many symbolic links on the way to " + shown};
    case EACCES:
    case EPERM:
      return {Problem::denied, "Permission denied: " + shown};
    // What the request asks for cannot be done on this path: the caller's to change.
    case ENAMETOOLONG:
      return {Problem::bad_request, "File name too long: " + shown};
    case EISDIR:
      return {Problem::wrong_kind, "Is a folder: " + shown};
    case EEXIST:
      return {Problem::exists, "Already exists: " + shown};
    case ENOTEMPTY:
      return {Problem::not_empty, "The folder is not empty: " + shown};
    case EROFS:
      return {Problem::denied, "Read-only file system: " + shown};
    // Errors without a case of their own, such as a full disk, carry the system's wording.
    default:
      return {Problem::failed, shown + ": " + system_text(error)};
  }
}

namespace {

// realpath fails if any part is missing, so the path of a file yet to be made cannot be resolved;
// entry_in resolves only the parent. error is set on failure alone.
std::optional<std::string> real_path(const std::string& path, int& error) {
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer) == nullptr) {
    error = errno;
    return std::nullopt;
  }
  return std::string(buffer);
}

std::string outside_message(const std::string& shown) {
  return shown + " lies outside the folder of this request";
}

}  // namespace

Root Root::open(const std::optional<std::string>& directory) {
  if (!directory || directory->empty()) {
    throw Refusal{Problem::bad_request,
                  "The request names no folder (x-velmora-directory or ?directory=)"};
  }
  std::string shown = checked_path(*directory, "directory");
  int error = 0;
  auto real = real_path(shown, error);
  if (!real) throw system_refusal(error, shown);
  struct stat info {};
  if (::stat(real->c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    throw Refusal{Problem::wrong_kind, "Not a folder: " + shown};
  }
  // The real path is kept because resolve compares it with real paths. If the folder was named
  // through a link, the unresolved text would match nothing.
  return Root(std::move(*real));
}

std::string Root::resolve(const std::string& path) const {
  int error = 0;
  auto real = real_path(path, error);
  if (!real) {
    // A link that leads nowhere inside is reported as outside, not as missing.
    if (error == ENOENT) {
      struct stat info {};
      // realpath gives ENOENT for a missing entry and for a broken link alike; lstat tells them
      // apart. Only the last part is examined: a broken link further up ends as an ordinary
      // missing path.
      if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        throw Refusal{Problem::not_found, "The link leads nowhere: " + path};
      }
    }
    throw system_refusal(error, path);
  }
  if (!lies_inside(*real, real_)) throw Refusal{Problem::outside, outside_message(path)};
  return *real;
}

void Root::confirm(const Descriptor& opened, const std::string& shown) const {
  // This link names what the descriptor refers to now, whatever has happened to the path since it
  // was resolved.
  std::string link = "/proc/self/fd/" + std::to_string(opened.get());
  std::vector<char> buffer(PATH_MAX + 1);
  ssize_t n = ::readlink(link.c_str(), buffer.data(), buffer.size() - 1);
  // Without /proc the resolved path checked before opening stands.
  if (n < 0) return;
  // readlink adds no terminating NUL, so the view takes its length from n.
  if (!lies_inside(std::string_view(buffer.data(), static_cast<std::size_t>(n)), real_)) {
    throw Refusal{Problem::outside, outside_message(shown)};
  }
}

// The last part is not resolved, so it may be missing or be a link; callers decide what that
// means. "/a/b" gives the folder "/a" and the name "b". Naming the root folder itself is refused,
// since its parent lies outside.
Entry entry_in(const Root& root, const std::string& path) {
  std::string shown = checked_path(path);
  if (shown == "/") throw Refusal{Problem::bad_request, "path names no entry"};
  std::size_t slash = shown.rfind('/');
  // For "/b" the slash is at 0 and the substring would be empty, so the parent is given as "/".
  std::string parent = slash == 0 ? "/" : shown.substr(0, slash);
  std::string name = shown.substr(slash + 1);
  std::string real = root.resolve(parent);
  Descriptor folder(::open(real.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) throw system_refusal(errno, parent);
  root.confirm(folder, parent);
  return Entry{std::move(folder), std::move(name), std::move(shown)};
}

}  // namespace sidecar::files
