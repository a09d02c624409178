// read, write and edit: one file inside the session's directory.
#include "agent/tools/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "agent/tools/blocking.hpp"
#include "agent/tools/input.hpp"
#include "agent/tools/root.hpp"
#include "app/paths.hpp"

namespace sidecar::agent::tools {
namespace {

constexpr std::size_t kReadLimit = 8u << 20;     // the largest file read or edited
constexpr std::size_t kShownLimit = 100u << 10;  // what the model gets of it
// Upper bound for both offset and limit of the read tool; a larger number is refused as bad input.
constexpr std::int64_t kLineLimit = 100'000'000;

// Reads errno, so it must run right after the call that failed, before cleanup such as an unlink
// can overwrite it.
std::string error_text(const std::string& what, const std::string& path) {
  return what + " \"" + path + "\": " + std::strerror(errno);
}

// Opens the root afresh for this one call and drops it on return. The Location stays usable
// because it holds its own duplicate of the parent descriptor. With the default Refuse, a missing
// folder on the way is an error, which is what read and edit rely on.
std::variant<Location, std::string> locate(const ToolContext& context, const std::string& path,
                                           Root::Missing missing = Root::Missing::Refuse) {
  auto root = Root::open(context.directory);
  if (auto* error = std::get_if<std::string>(&root)) return *error;
  return std::get<Root>(root).resolve(path, missing);
}

}  // namespace

// A Location with an empty name stands for a folder; it opens as "." and is then turned away by
// the regular-file check. `error` is written only on failure.
std::optional<std::string> read_file(const Location& location, std::string& error) {
  auto fail = [&error](std::string message) -> std::optional<std::string> {
    error = std::move(message);
    return std::nullopt;
  };
  if (!location.exists) return fail("no such file: \"" + location.relative + "\"");
  // O_NONBLOCK: a named pipe in a file's place must not hold the tool.
  Fd fd = open_at(location, O_RDONLY | O_NONBLOCK);
  // open_at adds O_NOFOLLOW, so a symbolic link put in the file's place after the path was
  // resolved makes the open fail instead of being followed.
  if (!fd) return fail(error_text("cannot open", location.relative));
  struct stat info {};
  // The check looks at the open descriptor, not at the name again, so the file examined is the one
  // read below.
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
    return fail("\"" + location.relative + "\" is not a regular file");
  // Refuses a large file before reading any of it; exactly 8 MiB still passes.
  if (static_cast<std::size_t>(info.st_size) > kReadLimit) {
    return fail("\"" + location.relative + "\" is larger than " + std::to_string(kReadLimit >> 20) +
                " MiB");
  }
  std::string content;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    // A signal interrupted the call before any byte arrived; the read is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(error_text("cannot read", location.relative));
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
    // The size from fstat can be out of date by now. Checking after each append bounds the memory
    // used to the limit plus one 64 KiB buffer.
    if (content.size() > kReadLimit)
      return fail("\"" + location.relative + "\" grew while it was read");
  }
  return content;
}

// Works by name relative to the open parent folder. Until the final rename the target is
// untouched, and each failure after the temporary file exists removes that file again.
std::optional<std::string> write_file(const Location& location, std::string_view content) {
  // The mode of a file that does not exist yet; an existing one keeps its own, read below.
  mode_t mode = user_mode(0666);
  if (location.exists) {
    struct stat info {};
    if (::fstatat(location.parent.get(), location.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
      return error_text("cannot look at", location.relative);
    if (!S_ISREG(info.st_mode)) return "\"" + location.relative + "\" is not a regular file";
    // Keeps the permission bits with setuid, setgid and sticky, and drops the file-type bits,
    // which are no part of a mode for fchmod.
    mode = info.st_mode & 07777;
  }
  // A new file beside the old one, renamed over it: a reader never sees half a file, and a
  // failure leaves the old content.
  std::mt19937_64 random(std::random_device{}());
  // The temporary name lies in the target's own folder because a rename cannot cross file systems.
  // There is one attempt: if the name is taken, O_EXCL makes the open fail and the write reports
  // an error.
  std::string temporary = "." + location.name + ".velmora-" + std::to_string(random() % 1000000000);
  // Created with 0600, so other users cannot open the unfinished file; the final mode follows once
  // the content is complete.
  Fd fd(::openat(location.parent.get(), temporary.c_str(),
                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return error_text("cannot write", location.relative);
  // Callers build their error message first, since unlinkat may change errno.
  auto discard = [&] { ::unlinkat(location.parent.get(), temporary.c_str(), 0); };
  std::string_view rest = content;
  // write may accept fewer bytes than asked, so the loop drops what was taken and offers the rest.
  // Empty content skips the loop and yields an empty file.
  while (!rest.empty()) {
    ssize_t n = ::write(fd.get(), rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      auto message = error_text("cannot write", location.relative);
      discard();
      return message;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // fchmod sets the mode exactly, without the process's umask. fsync comes before the rename so
  // that the new content reaches the disk before the file's name points at it.
  if (::fchmod(fd.get(), mode) != 0 || ::fsync(fd.get()) != 0) {
    auto message = error_text("cannot write", location.relative);
    discard();
    return message;
  }
  fd.reset();
  // Replaces the name in one step. If the name has become a symbolic link meanwhile, the link
  // itself is replaced, not the file it points to.
  if (::renameat(location.parent.get(), temporary.c_str(), location.parent.get(),
                 location.name.c_str()) != 0) {
    auto message = error_text("cannot replace", location.relative);
    discard();
    return message;
  }
  return std::nullopt;
}

namespace {

// Reads the whole file first and then cuts out the wanted lines, so the 8 MiB limit applies even
// when only a few lines are asked for.
class ReadTool final : public BlockingTool {
 public:
  std::string name() const override { return "read"; }
  std::string description() const override {
    return "Read a text file of the project. Optional offset (first line, from 1) and limit "
           "(number of lines) read a part of a long file.";
  }
  json parameters() const override {
    return {{"type", "object"},
            {"properties",
             {{"path", {{"type", "string"}, {"description", "path relative to the project"}}},
              {"offset", {{"type", "integer"}, {"description", "first line to read, from 1"}}},
              {"limit", {{"type", "integer"}, {"description", "number of lines to read"}}}}},
            {"required", {"path"}}};
  }
  bool read_only() const override { return true; }

  ToolResult work(const json& input, const ToolContext& context) const override {
    std::string path = required_text(input, "path");
    auto offset = optional_integer(input, "offset", 1, kLineLimit).value_or(1);
    auto limit = optional_integer(input, "limit", 1, kLineLimit);
    auto located = locate(context, path);
    if (auto* error = std::get_if<std::string>(&located)) return tool_error(*error);
    std::string error;
    auto read = read_file(std::get<Location>(located), error);
    if (!read) return tool_error(error);
    std::string& content = *read;
    // Done before the lines are cut out, so the start of the file decides, whichever part was
    // asked for.
    if (looks_binary(content)) {
      return tool_error("\"" + path + "\" is a binary file (" + std::to_string(content.size()) +
                        " bytes)");
    }
    // Taken before cutting and capping: the answer's "bytes" is the size of the whole file.
    std::size_t bytes = content.size();
    if (offset > 1 || limit) {
      std::size_t start = 0;
      // Moves start past one newline per skipped line. For "a\nb\nc\n" and offset 2, the newline
      // at 1 gives start 2, the "b".
      for (std::int64_t line = 1; line < offset && start != std::string::npos; ++line) {
        start = content.find('\n', start);
        if (start != std::string::npos) ++start;
      }
      // An offset past the last line gives an empty text, not an error: "a\nb\n" with offset 3
      // ends at start 4, the size.
      if (start == std::string::npos || start >= content.size()) {
        content.clear();
      } else {
        std::size_t end = start;
        // Moves end past the newline of the last wanted line. With start 2 and limit 1 in
        // "a\nb\nc\n", end becomes 4 and the result is "b\n". If the text runs out first, end is
        // npos and everything from start is kept.
        for (std::int64_t n = 0; limit && n < *limit && end != std::string::npos; ++n) {
          end = content.find('\n', end);
          if (end != std::string::npos) ++end;
        }
        content = content.substr(
            start, limit && end != std::string::npos ? end - start : std::string::npos);
      }
    }
    return ToolResult{
        true, capped(std::move(content), kShownLimit), {{"path", path}, {"bytes", bytes}}};
  }
};

class WriteTool final : public BlockingTool {
 public:
  std::string name() const override { return "write"; }
  std::string description() const override {
    return "Write a file of the project with the given content, replacing what it held; "
           "missing folders are created.";
  }
  json parameters() const override {
    return {{"type", "object"},
            {"properties",
             {{"path", {{"type", "string"}, {"description", "path relative to the project"}}},
              {"content", {{"type", "string"}, {"description", "the file's whole new content"}}}}},
            {"required", {"path", "content"}}};
  }
  bool read_only() const override { return false; }

  ToolResult work(const json& input, const ToolContext& context) const override {
    std::string path = required_text(input, "path");
    std::string content = required_text(input, "content");
    // Missing folders are made in this step, before write_file runs, so they remain if the write
    // then fails.
    auto located = locate(context, path, Root::Missing::CreateParents);
    if (auto* error = std::get_if<std::string>(&located)) return tool_error(*error);
    auto& location = std::get<Location>(located);
    // The name is empty when the path ends at the root or in "." or "..". A folder given by its
    // plain name gets through here and is refused by write_file.
    if (location.name.empty()) return tool_error("\"" + path + "\" is a directory");
    bool existed = location.exists;
    if (auto error = write_file(location, content)) return tool_error(*error);
    return ToolResult{true,
                      (existed ? "Wrote " : "Created ") + location.relative + " (" +
                          std::to_string(content.size()) + " bytes)",
                      {{"path", location.relative}, {"bytes", content.size()}}};
  }
};

// Reads the file, counts the occurrences, builds the new text in memory and writes it whole; a
// refused edit leaves the file as it was.
class EditTool final : public BlockingTool {
 public:
  std::string name() const override { return "edit"; }
  std::string description() const override {
    return "Edit a file of the project: replace the exact text old_string with new_string. "
           "old_string must occur exactly once unless replace_all is true.";
  }
  json parameters() const override {
    return {{"type", "object"},
            {"properties",
             {{"path", {{"type", "string"}, {"description", "path relative to the project"}}},
              {"old_string", {{"type", "string"}, {"description", "the exact text to replace"}}},
              {"new_string", {{"type", "string"}, {"description", "the text to put there"}}},
              {"replace_all", {{"type", "boolean"}, {"description", "replace every occurrence"}}}}},
            {"required", {"path", "old_string", "new_string"}}};
  }
  bool read_only() const override { return false; }

  ToolResult work(const json& input, const ToolContext& context) const override {
    std::string path = required_text(input, "path");
    std::string old_text = required_text(input, "old_string");
    std::string new_text = required_text(input, "new_string");
    bool all = optional_flag(input, "replace_all");
    // An empty text is found at any position and has length 0, so the counting loop below would
    // stay in place forever.
    if (old_text.empty()) return tool_error("old_string must not be empty");
    auto located = locate(context, path);
    if (auto* error = std::get_if<std::string>(&located)) return tool_error(*error);
    auto& location = std::get<Location>(located);
    std::string error;
    auto read = read_file(location, error);
    if (!read) return tool_error(error);
    std::string content = std::move(*read);
    std::size_t count = 0;
    // Counts without overlap, as the replacing loop does: "aa" occurs twice in "aaaa".
    for (std::size_t at = content.find(old_text); at != std::string::npos;
         at = content.find(old_text, at + old_text.size()))
      ++count;
    if (count == 0) return tool_error("old_string was not found in " + location.relative);
    if (count > 1 && !all) {
      return tool_error("old_string occurs " + std::to_string(count) + " times in " +
                        location.relative +
                        "; give more context to make it unique, or set replace_all");
    }
    std::string result;
    result.reserve(content.size());
    std::size_t from = 0;
    // Searches the original content, not the result, so a new_string that contains old_string is
    // not replaced again. Replacing "-" by "--" in "a-b-c" appends "a--", then "b--", and the tail
    // after the loop adds "c".
    for (std::size_t at = content.find(old_text); at != std::string::npos;
         at = content.find(old_text, from)) {
      result.append(content, from, at - from);
      result += new_text;
      from = at + old_text.size();
      if (!all) break;
    }
    result.append(content, from, std::string::npos);
    if (auto failed = write_file(location, result)) return tool_error(*failed);
    // Without replace_all the count can only be 1 here, as larger counts were refused above.
    return ToolResult{true,
                      "Edited " + location.relative + " (" + std::to_string(all ? count : 1) +
                          (count == 1 || !all ? " replacement)" : " replacements)"),
                      {{"path", location.relative}, {"replacements", all ? count : 1}}};
  }
};

}  // namespace

ToolPtr make_read_tool() {
  return std::make_shared<ReadTool>();
}
ToolPtr make_write_tool() {
  return std::make_shared<WriteTool>();
}
ToolPtr make_edit_tool() {
  return std::make_shared<EditTool>();
}

}  // namespace sidecar::agent::tools
