/*
 * Turns a path into an open parent folder and a last name, while keeping it inside the project
 * directory. Root::open pins the directory by descriptor; resolve then walks the path part by part
 * from there, handling ".." and symbolic links itself instead of leaving them to the kernel. The
 * Location it returns is what open_at and open_directory open, relative to the pinned parent, so a
 * folder renamed meanwhile does not redirect the access.
 */
#include "agent/tools/root.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <filesystem>
#include <optional>
#include <vector>

#include "app/paths.hpp"

namespace sidecar::agent::tools {
namespace {

// Ends link cycles such as "a" to "b" and back, which would otherwise refill the list of parts
// forever.
constexpr int kLinkLimit = 40;

// Empty parts vanish, so "a//b/" gives "a" and "b"; "." and ".." are kept for resolve to
// interpret.
std::deque<std::string> components(std::string_view path) {
  std::deque<std::string> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) out.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::string outside(std::string_view path) {
  return "\"" + std::string(path) + "\" is outside the project directory";
}

}  // namespace

std::variant<Root, std::string> Root::open(const std::string& directory) {
  if (directory.empty()) return std::string("the session has no project directory");
  std::error_code ec;
  // Stored free of links, since absolute paths and link targets are compared with it as text.
  auto canonical = std::filesystem::canonical(directory, ec);
  if (ec) return "the project directory " + directory + " cannot be used: " + ec.message();
  Fd fd(::open(canonical.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd)
    return "the project directory " + directory + " cannot be opened: " + std::strerror(errno);
  return Root(std::move(fd), canonical.string());
}

std::variant<Location, std::string> Root::resolve(std::string_view path, Missing missing) const {
  if (path.find('\0') != std::string_view::npos) return std::string("the path holds a NUL byte");
  std::string_view relative = path;
  if (!path.empty() && path.front() == '/') {
    // The character after the prefix must be "/": with the root "/work/app", the path
    // "/work/app2/x" is outside.
    if (path == path_) {
      relative = {};
    } else if (path.size() > path_.size() && path.substr(0, path_.size()) == path_ &&
               path[path_.size()] == '/') {
      relative = path.substr(path_.size() + 1);
    } else {
      return outside(path);
    }
  }

  std::vector<Fd> stack;  // open directories below the root, innermost last
  // Grows and shrinks together with stack, one name per open folder.
  std::vector<std::string> names;
  // Missing folders on the way, created only once the whole path is known to stay inside.
  std::vector<std::string> pending;
  auto top = [&]() { return stack.empty() ? fd_.get() : stack.back().get(); };
  auto relative_of = [&](const std::string& last) {
    std::string out;
    for (const auto& part : names) out += (out.empty() ? "" : "/") + part;
    for (const auto& part : pending) out += (out.empty() ? "" : "/") + part;
    if (!last.empty()) out += (out.empty() ? "" : "/") + last;
    return out.empty() ? std::string(".") : out;
  };
  auto create_pending = [&]() -> std::optional<std::string> {
    if (pending.empty()) return std::nullopt;
    if (missing == Missing::Refuse) return "no such directory: \"" + relative_of("") + "\"";
    for (auto& name : pending) {
      // EEXIST means something with that name appeared meanwhile. If it is a folder it is used
      // with the mode it has, as only a folder made here gets a new one.
      bool made = ::mkdirat(top(), name.c_str(), 0700) == 0;
      if (!made && errno != EEXIST)
        return "cannot create the folder \"" + relative_of("") + "\": " + std::strerror(errno);
      // Opened for reading, not with O_PATH, because fchmod refuses an O_PATH descriptor.
      Fd next(::openat(top(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!next)
        return "cannot open the folder \"" + relative_of("") + "\": " + std::strerror(errno);
      // The sidecar's own mask is private; a folder in the user's project gets the user's.
      if (made) ::fchmod(next.get(), user_mode(0777));
      stack.push_back(std::move(next));
      names.push_back(std::move(name));
    }
    pending.clear();
    return std::nullopt;
  };
  // Pending folders are created first, so that top() is the file's real parent. That descriptor is
  // duplicated because the stack closes its own on return.
  auto found = [&](const std::string& name, bool exists) -> std::variant<Location, std::string> {
    if (auto error = create_pending()) return *error;
    Location location{Fd(::fcntl(top(), F_DUPFD_CLOEXEC, 0)), name, relative_of(name), exists};
    if (!location.parent)
      return "cannot open \"" + std::string(path) + "\": " + std::strerror(errno);
    return location;
  };

  auto todo = components(relative);
  int links = 0;
  while (!todo.empty()) {
    std::string name = std::move(todo.front());
    todo.pop_front();
    bool last = todo.empty();
    if (name == ".") {
      if (last) break;
      continue;
    }
    // Steps back over what was actually entered, so after a link it leads to the parent of the
    // link's target. A pending folder is just forgotten: "new/../a" creates nothing. At the root
    // itself the path is refused.
    if (name == "..") {
      if (!pending.empty()) {
        pending.pop_back();
      } else if (names.empty()) {
        return outside(path);
      } else {
        stack.pop_back();
        names.pop_back();
      }
      if (last) break;
      continue;
    }
    if (!pending.empty()) {
      // Below a missing folder nothing exists yet.
      if (last) return found(name, false);
      pending.push_back(std::move(name));
      continue;
    }
    struct stat info {};
    // Only "does not exist" lets the walk go on; other failures, such as missing permission, end
    // it.
    if (::fstatat(top(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT)
        return "cannot look at \"" + std::string(path) + "\": " + std::strerror(errno);
      if (last) return found(name, false);
      pending.push_back(std::move(name));
      continue;
    }
    // A link in last place is followed as well, so a write reaches the target file and the link
    // stays.
    if (S_ISLNK(info.st_mode)) {
      if (++links > kLinkLimit) return "too many symbolic links in \"" + std::string(path) + "\"";
      std::string target(PATH_MAX, '\0');
      ssize_t n = ::readlinkat(top(), name.c_str(), target.data(), target.size());
      if (n < 0)
        return "cannot read the link \"" + std::string(path) + "\": " + std::strerror(errno);
      target.resize(static_cast<std::size_t>(n));
      auto next = components(target);
      if (!target.empty() && target.front() == '/') {
        // An absolute link may still point inside the root; resolve it from there.
        bool inside = target == path_ ||
                      (target.size() > path_.size() &&
                       target.compare(0, path_.size(), path_) == 0 && target[path_.size()] == '/');
        if (!inside) return outside(path);
        next = components(std::string_view(target).substr(path_.size()));
        // An absolute target starts again at the root. A relative one goes on from the folder
        // holding the link, so the stack stays. Nothing is pending here, as such parts were dealt
        // with above.
        stack.clear();
        names.clear();
      }
      // Pushed in reverse to keep their order: for "l/x" with "l" pointing to "a/b", the list
      // becomes "a", "b", "x".
      for (auto it = next.rbegin(); it != next.rend(); ++it) todo.push_front(*it);
      continue;
    }
    // Whatever exists is accepted, a folder too; callers check the kind they need.
    if (last) return found(name, true);
    if (!S_ISDIR(info.st_mode))
      return "\"" + std::string(path) + "\": " + name + " is not a directory";
    // O_PATH works for a folder that may be passed through but not listed, and O_NOFOLLOW refuses
    // a link put there since the check.
    Fd next(::openat(top(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return "cannot open \"" + std::string(path) + "\": " + std::strerror(errno);
    stack.push_back(std::move(next));
    names.push_back(name);
  }
  // The path names a folder: the root, or one reached on the way.
  if (!pending.empty()) {
    if (auto error = create_pending()) return *error;
  }
  // The empty name says that parent is itself the folder meant; open_at then opens ".".
  Location location{Fd(::fcntl(top(), F_DUPFD_CLOEXEC, 0)), "", relative_of(""), true};
  return location;
}

Fd open_at(const Location& location, int flags, mode_t mode) {
  if (location.name.empty())
    return Fd(::openat(location.parent.get(), ".", flags | O_CLOEXEC, mode));
  return Fd(
      ::openat(location.parent.get(), location.name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
}

std::variant<Fd, std::string> Root::open_directory(std::string_view path) const {
  auto resolved = resolve(path.empty() ? std::string_view(".") : path);
  if (auto* error = std::get_if<std::string>(&resolved)) return *error;
  auto& location = std::get<Location>(resolved);
  if (!location.exists) return "no such directory: \"" + std::string(path) + "\"";
  // The O_PATH descriptors of the walk cannot list entries, so the folder is opened again for
  // reading. O_DIRECTORY makes this fail for a file.
  Fd fd = open_at(location, O_RDONLY | O_DIRECTORY);
  if (!fd)
    return "\"" + std::string(path) +
           "\" is not a directory that can be read: " + std::strerror(errno);
  return fd;
}

}  // namespace sidecar::agent::tools
