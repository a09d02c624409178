/*
 * Does the file work of a request inside its root and reports each refused step as a Refusal.
 * Listing and reading resolve the whole path, open it and confirm where the descriptor really
 * leads. The functions that change something take an open parent folder and a bare name from
 * entry_in and work relative to that descriptor, so swapping a folder on the way cannot redirect
 * them. New content goes to a temporary file first and takes the target's name only when it is
 * complete.
 */
#include "files/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <random>

#include "app/paths.hpp"
#include "http/router.hpp"

namespace sidecar::files {
namespace {

// The root folder already ends in a slash: "/" and "etc" give "/etc", not "//etc".
std::string child_of(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// A leading dot starts a hidden name, not an extension: ".profile" gives "", "a.tar.gz" gives
// "gz".
std::string extension_of(const std::string& name) {
  std::size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot + 1);
}

// Returns string literals, which is why Listed can keep a bare pointer. A link would come out as
// "other", so listed tests for links first.
const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "directory";
  if (S_ISREG(mode)) return "file";
  return "other";
}

// One entry of a listing as plain data: sorting these compares two fields, where JSON objects
// would look members up and copy strings at every comparison.
struct Listed {
  std::string name;
  std::string path;
  const char* type;
  bool folder;
  std::uintmax_t size;
};

// Expects the entry's own stat, taken without following links. A link that resolves inside the
// root takes the type and size of its target but keeps its own name and path; if resolving or the
// second stat fails, it stays "symlink" with size 0.
Listed listed(const Root& root, std::string path, std::string name, const struct stat& own) {
  struct stat shown = own;
  const char* type = S_ISLNK(own.st_mode) ? "symlink" : kind_of(own.st_mode);
  if (S_ISLNK(own.st_mode)) {
    try {
      std::string real = root.resolve(path);
      if (::stat(real.c_str(), &shown) == 0) type = kind_of(shown.st_mode);
    } catch (const Refusal&) {
      // Leads out of the root or nowhere: shown as the link it is.
    }
  }
  // Compared as text, because == on two const char* would compare addresses.
  bool folder = std::string_view(type) == "directory";
  bool file = std::string_view(type) == "file";
  return {std::move(name), std::move(path), type, folder,
          file ? static_cast<std::uintmax_t>(shown.st_size) : 0};
}

// A JSON string of valid UTF-8, as the JSON library writes it.
void append_quoted(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char c : text) {
    // Bytes of multi-byte characters may be negative as plain char and would then pass the < 0x20
    // test below.
    auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += kHex[byte >> 4];
          out += kHex[byte & 0xf];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

void append_entry(std::string& out, const Listed& entry) {
  out += "{\"name\":";
  append_quoted(out, entry.name);
  out += ",\"path\":";
  append_quoted(out, entry.path);
  out += ",\"type\":\"";
  out += entry.type;
  out += entry.folder ? "\",\"is_dir\":true,\"size\":" : "\",\"is_dir\":false,\"size\":";
  out += std::to_string(entry.size);
  out += ",\"extension\":";
  // Folders have no extension, so one named "conf.d" reports an empty string.
  append_quoted(out, entry.folder ? std::string() : extension_of(entry.name));
  out += '}';
}

// The path is already free of links after resolve, so O_NOFOLLOW matters only if the last part was
// swapped for a link since then. A swap higher up is caught by confirm, which looks at what was
// really opened.
Descriptor open_inside(const Root& root, const std::string& shown, int flags) {
  std::string real = root.resolve(shown);
  Descriptor opened(::open(real.c_str(), flags | O_CLOEXEC | O_NOFOLLOW));
  if (opened.get() < 0) {
    // Here the target itself is not a folder, while system_refusal would word the same error as a
    // folder on the way.
    if (errno == ENOTDIR) throw Refusal{Problem::wrong_kind, "Not a folder: " + shown};
    throw system_refusal(errno, shown);
  }
  root.confirm(opened, shown);
  return opened;
}

// A temporary file beside the target, removed unless it was moved into place.
class TemporaryFile {
 public:
  TemporaryFile(int folder, mode_t mode) : folder_(folder) {
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    // O_EXCL makes the file system decide whether a name is free. Only a name already taken leads
    // to another try; other errors end the attempt at once.
    for (int attempt = 0; attempt < 16; ++attempt) {
      char name[64];
      std::snprintf(name, sizeof name, ".velmora-%08x%04x.tmp", random(), counter++ & 0xffff);
      fd_ = Descriptor(
          ::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
      if (fd_.get() >= 0) {
        name_ = name;
        return;
      }
      if (errno != EEXIST) throw system_refusal(errno, "a temporary file");
    }
    throw Refusal{Problem::failed, "No temporary file could be made"};
  }
  // Runs on every way out of write, including a throw, so a half-written file does not stay
  // behind. An empty name means there is nothing left to remove.
  ~TemporaryFile() {
    if (!name_.empty()) ::unlinkat(folder_, name_.c_str(), 0);
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  int fd() const { return fd_.get(); }
  const std::string& name() const { return name_; }
  // To be called once the file has its final name; from then on the destructor leaves it alone.
  void placed() { name_.clear(); }

 private:
  // Borrowed, not owned: the destructor unlinks through it, so the folder must stay open longer
  // than this object. In write the entry is declared first and therefore destroyed last.
  int folder_;
  Descriptor fd_;
  std::string name_;
};

// One write may take only part of the content, so the rest is offered again until nothing remains;
// a signal in between just repeats the call.
void write_all(int fd, const std::string& content) {
  std::string_view rest = content;
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw system_refusal(errno, "the new content");
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // Synced before the caller renames the file, so that a crash cannot leave the final name on
  // content that never reached the disk.
  if (::fsync(fd) != 0) throw system_refusal(errno, "the new content");
}

// renameat2 without replacing; where the file system lacks that, a hard link for files.
int move_without_replacing(int from_folder, const std::string& from, int to_folder,
                           const std::string& to) {
  if (::renameat2(from_folder, from.c_str(), to_folder, to.c_str(), RENAME_NOREPLACE) == 0) {
    return 0;
  }
  // Saved now, because the fstatat below may overwrite errno.
  int error = errno;
  struct stat info {};
  bool folder = ::fstatat(from_folder, from.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISDIR(info.st_mode);
  // Only "not supported" errors lead to the fallback, and never for folders, which cannot be hard
  // linked.
  if ((error != EINVAL && error != ENOSYS) || folder) return error;
  // linkat fails with EEXIST when the new name is taken, which keeps the promise not to replace.
  // For a moment the file has both names.
  if (::linkat(from_folder, from.c_str(), to_folder, to.c_str(), 0) != 0) return errno;
  ::unlinkat(from_folder, from.c_str(), 0);
  return 0;
}

}  // namespace

std::string list(const Root& root, const std::string& path) {
  std::string shown = checked_path(path);
  Descriptor folder = open_inside(root, shown, O_RDONLY | O_DIRECTORY);
  // closedir also closes the descriptor it was given, so the stream gets a copy and folder stays
  // open for the fstatat calls.
  int copy = ::dup(folder.get());
  DIR* dir = copy < 0 ? nullptr : ::fdopendir(copy);
  if (dir == nullptr) {
    // Kept before close, which may change errno.
    int error = errno;
    if (copy >= 0) ::close(copy);
    throw system_refusal(error, shown);
  }
  std::vector<Listed> entries;
  while (const dirent* item = ::readdir(dir)) {
    std::string name = item->d_name;
    if (name == "." || name == "..") continue;
    // A name that is not UTF-8 could not be named back in a request.
    if (!http::valid_utf8(name)) continue;
    struct stat info {};
    // An entry removed since readdir returned it is left out instead of failing the whole listing.
    if (::fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    std::string child = child_of(shown, name);
    entries.push_back(listed(root, std::move(child), std::move(name), info));
  }
  ::closedir(dir);
  // Names are compared byte by byte, so "B" comes before "a".
  std::sort(entries.begin(), entries.end(), [](const Listed& a, const Listed& b) {
    if (a.folder != b.folder) return a.folder;
    return a.name < b.name;
  });
  std::string out = "[";
  for (const auto& entry : entries) {
    // Longer than the opening bracket means an entry is already there; an empty folder gives "[]".
    if (out.size() > 1) out += ',';
    append_entry(out, entry);
  }
  return out + "]";
}

json read(const Root& root, const std::string& path) {
  std::string shown = checked_path(path);
  // Non-blocking, so that a named pipe cannot hold the request.
  Descriptor file = open_inside(root, shown, O_RDONLY | O_NONBLOCK);
  struct stat info {};
  // Asked of the open descriptor, so the answer is about the very file read below.
  if (::fstat(file.get(), &info) != 0) throw system_refusal(errno, shown);
  if (S_ISDIR(info.st_mode)) throw Refusal{Problem::wrong_kind, "Is a folder: " + shown};
  if (!S_ISREG(info.st_mode)) throw Refusal{Problem::wrong_kind, "Not a regular file: " + shown};
  const std::string too_large = "File too large (> 2 MB): " + shown;
  if (static_cast<std::uintmax_t>(info.st_size) > kLargestFile) {
    throw Refusal{Problem::too_large, too_large};
  }
  std::string content;
  // One byte more than allowed: a file that grew after the size check fills 2,000,001 bytes and is
  // refused, while one of exactly 2,000,000 passes.
  content.resize(kLargestFile + 1);
  std::size_t filled = 0;
  while (filled < content.size()) {
    ssize_t n = ::read(file.get(), content.data() + filled, content.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw system_refusal(errno, shown);
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  if (filled > kLargestFile) throw Refusal{Problem::too_large, too_large};
  content.resize(filled);
  // A NUL byte anywhere is what marks a file as binary here.
  if (content.find('\0') != std::string::npos) {
    throw Refusal{Problem::binary, "Binary file: " + shown};
  }
  // The size is the number of bytes read, which may differ from the earlier fstat if the file
  // changed.
  return {{"path", shown}, {"content", std::move(content)}, {"size", filled}};
}

void write(const Root& root, const std::string& path, const std::string& content, bool create) {
  if (content.size() > kLargestFile) {
    throw Refusal{Problem::too_large, "Content too large (> 2 MB)"};
  }
  Entry entry = entry_in(root, path);
  struct stat info {};
  // Links are not followed, so with create even a link that leads nowhere counts as existing.
  bool exists = ::fstatat(entry.folder.get(), entry.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
  // A name the folder cannot hold is refused before any content is written.
  if (!exists && errno != ENOENT) throw system_refusal(errno, entry.shown);
  if (exists && create) throw Refusal{Problem::exists, "Already exists: " + entry.shown};
  if (exists && S_ISLNK(info.st_mode)) {
    // Written through to the file it leads to, which must lie inside as well.
    write(root, root.resolve(entry.shown), content, false);
    return;
  }
  if (exists && S_ISDIR(info.st_mode)) {
    throw Refusal{Problem::wrong_kind, "Is a folder: " + entry.shown};
  }
  if (exists && !S_ISREG(info.st_mode)) {
    throw Refusal{Problem::wrong_kind, "Not a regular file: " + entry.shown};
  }
  // A new file gets the user's usual mode, a replaced one keeps its own.
  mode_t mode = exists ? (info.st_mode & 07777) : user_mode(0666);
  // Made in the target's own folder, because a rename replaces at once only within one file
  // system. The mode is set again with fchmod since the umask may have cut it at creation.
  TemporaryFile temporary(entry.folder.get(), mode);
  ::fchmod(temporary.fd(), mode);
  write_all(temporary.fd(), content);
  // The check above can be out of date by now; a file that appeared since then gives EEXIST here
  // and is not replaced.
  if (create) {
    int error = move_without_replacing(entry.folder.get(), temporary.name(), entry.folder.get(),
                                       entry.name);
    if (error == EEXIST) throw Refusal{Problem::exists, "Already exists: " + entry.shown};
    if (error != 0) throw system_refusal(error, entry.shown);
  } else if (::renameat(entry.folder.get(), temporary.name().c_str(), entry.folder.get(),
                        entry.name.c_str()) != 0) {
    throw system_refusal(errno, entry.shown);
  }
  // The temporary name is gone, so cleanup must be called off. Syncing the folder afterwards makes
  // the new name itself last through a crash.
  temporary.placed();
  ::fsync(entry.folder.get());
}

void make_directory(const Root& root, const std::string& path) {
  Entry entry = entry_in(root, path);
  // No check beforehand: mkdirat reports an existing name itself, which leaves no gap between test
  // and creation. The parent must exist, as entry_in resolves it.
  if (::mkdirat(entry.folder.get(), entry.name.c_str(), 0777) != 0) {
    if (errno == EEXIST) throw Refusal{Problem::exists, "Already exists: " + entry.shown};
    throw system_refusal(errno, entry.shown);
  }
  // Not through the name just made: it could be swapped for a link meanwhile.
  Descriptor made(::openat(entry.folder.get(), entry.name.c_str(),
                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  // If this step fails the folder still stands, with the mode mkdirat gave it under the umask.
  if (made.get() >= 0) ::fchmod(made.get(), user_mode(0777));
}

void rename(const Root& root, const std::string& path, const std::string& next) {
  Entry from = entry_in(root, path);
  Entry to = entry_in(root, next);
  struct stat info {};
  // Looked up first so that a missing source is reported under its own name and not blamed on the
  // target.
  if (::fstatat(from.folder.get(), from.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    throw system_refusal(errno, from.shown);
  }
  int error = move_without_replacing(from.folder.get(), from.name, to.folder.get(), to.name);
  switch (error) {
    case 0:
      return;
    case EEXIST:
    case ENOTEMPTY:
      throw Refusal{Problem::exists, "Already exists: " + to.shown};
    // Moving "/a" to "/a/b" ends here. For a file, EINVAL has already been answered with the hard
    // link attempt.
    case EINVAL:
      throw Refusal{Problem::bad_request, "A folder cannot move into itself: " + to.shown};
    case EXDEV:
      throw Refusal{Problem::bad_request, "Cannot move to another file system: " + to.shown};
    case ENAMETOOLONG:
      // The old name was found above, so the new one is at fault.
      throw system_refusal(error, to.shown);
    default:
      throw system_refusal(error, from.shown);
  }
}

void remove(const Root& root, const std::string& path) {
  Entry entry = entry_in(root, path);
  struct stat info {};
  // Without following links, a link to a folder counts as a link, and the link alone is removed.
  if (::fstatat(entry.folder.get(), entry.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    throw system_refusal(errno, entry.shown);
  }
  bool folder = S_ISDIR(info.st_mode);
  // unlinkat removes a folder only with AT_REMOVEDIR, and then only an empty one.
  if (::unlinkat(entry.folder.get(), entry.name.c_str(), folder ? AT_REMOVEDIR : 0) == 0) return;
  // POSIX allows either error for a folder that still has entries.
  if (folder && (errno == ENOTEMPTY || errno == EEXIST)) {
    throw Refusal{Problem::not_empty, "The folder is not empty: " + entry.shown};
  }
  throw system_refusal(errno, entry.shown);
}

}  // namespace sidecar::files
