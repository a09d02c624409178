// list, find and search: folders inside the session's directory. Walks never follow a
// symbolic link and skip ".git".
#include <dirent.h>
#include <fcntl.h>
#include <re2/re2.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>

#include "agent/tools/blocking.hpp"
#include "agent/tools/files.hpp"
#include "agent/tools/glob.hpp"
#include "agent/tools/input.hpp"

namespace sidecar::agent::tools {
namespace {

// Caps only the lines printed; the folder is still read and counted in full.
constexpr std::size_t kListLimit = 1000;
constexpr std::size_t kFindLimit = 1000;
constexpr std::size_t kMatchLimit = 200;
// Counts entries of all kinds over the whole walk, not per folder, so it also ends a walk that
// finds nothing.
constexpr std::size_t kVisitLimit = 200'000;
// Bounds the recursion, and with it the folder descriptors held open at the same time.
constexpr int kDepthLimit = 64;
// Half of what read_file accepts; larger files are passed over by the search without a note.
constexpr std::size_t kSearchFileLimit = 4u << 20;
constexpr std::size_t kLineShown = 300;

struct Entry {
  std::string name;
  enum class Kind { File, Directory, Link, Other } kind;
};

// The entries of an open directory, sorted by name; takes ownership of `fd`.
std::vector<Entry> entries(Fd fd) {
  std::vector<Entry> out;
  DIR* dir = ::fdopendir(fd.get());
  if (!dir) return out;
  int dir_fd = fd.release();  // the DIR owns the descriptor from here on
  while (dirent* item = ::readdir(dir)) {
    std::string name = item->d_name;
    if (name == "." || name == "..") continue;
    struct stat info {};
    Entry::Kind kind = Entry::Kind::Other;
    // Looks at the entry itself, so a link is reported as a link whatever it points to. An entry
    // that vanished since readdir stays in the list as Other.
    if (::fstatat(dir_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISREG(info.st_mode)) kind = Entry::Kind::File;
      if (S_ISDIR(info.st_mode)) kind = Entry::Kind::Directory;
      if (S_ISLNK(info.st_mode)) kind = Entry::Kind::Link;
    }
    out.push_back({std::move(name), kind});
  }
  ::closedir(dir);
  // readdir promises no order; sorting makes the answers repeatable, including which entries fall
  // behind a limit.
  std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return out;
}

// One object serves all levels of a walk, which is how the count and the cut flag cover the whole
// tree. It keeps a reference to the context, so it must not outlive the tool call.
struct Walk {
  const ToolContext& context;
  std::size_t visited = 0;
  bool cut = false;  // stopped at a limit, or by an abort
  // Called for every regular file; false stops the walk.
  std::function<bool(int dir_fd, const std::string& name, const std::string& relative)> on_file;
};

// Both "" and "." stand for the starting folder and add nothing: "." and "a.txt" give "a.txt",
// "src" and "a.txt" give "src/a.txt".
std::string join(const std::string& prefix, const std::string& name) {
  return prefix.empty() || prefix == "." ? name : prefix + "/" + name;
}

// Goes depth first in name order. False means stop everything and is handed up through all levels;
// true means go on, also when a folder could not be opened and was skipped. Links and other
// special entries are neither reported nor entered.
bool walk(int dir_fd, const std::string& prefix, int depth, Walk& walk_state) {
  // entries consumes the descriptor it gets, while dir_fd is still needed for the files and
  // subfolders below. Opening "." also gives a reading position of its own, which a duplicate
  // would share.
  Fd own(::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!own) return true;
  for (const auto& entry : entries(std::move(own))) {
    // Tested per entry, so an abort takes effect in the middle of a large folder too.
    if (++walk_state.visited > kVisitLimit || stopped(walk_state.context)) {
      walk_state.cut = true;
      return false;
    }
    std::string relative = join(prefix, entry.name);
    if (entry.kind == Entry::Kind::File) {
      // The walk does not set cut here; a callback that stops because of its own limit sets it
      // itself.
      if (!walk_state.on_file(dir_fd, entry.name, relative)) return false;
    } else if (entry.kind == Entry::Kind::Directory && entry.name != ".git") {
      // The starting folder has depth 0. Files at depth 64 are still reported, but folders found
      // there are not entered.
      if (depth >= kDepthLimit) continue;
      // O_NOFOLLOW covers a folder that was exchanged for a link after entries looked at it; such
      // a child fails to open and is skipped.
      Fd child(
          ::openat(dir_fd, entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!child) continue;
      if (!walk(child.get(), relative, depth + 1, walk_state)) return false;
    }
  }
  return true;
}

// An open folder with its path from the project's top, which find and search put before their
// results so that these can be given to read as they are.
struct Start {
  Fd fd;
  std::string relative;
};

// Resolves the path once for the descriptor and once for the name to show. The name is that of the
// real folder: with a link "l" to "src", the path "l" yields "src". If only the second step fails,
// the name falls back to ".".
std::variant<Start, std::string> start_folder(const ToolContext& context, const std::string& path) {
  auto root = Root::open(context.directory);
  if (auto* error = std::get_if<std::string>(&root)) return *error;
  auto& opened = std::get<Root>(root);
  auto fd = opened.open_directory(path);
  if (auto* error = std::get_if<std::string>(&fd)) return *error;
  auto located = opened.resolve(path.empty() ? "." : path);
  std::string relative = std::holds_alternative<Location>(located)
                             ? std::get<Location>(located).relative
                             : std::string(".");
  return Start{std::move(std::get<Fd>(fd)), relative};
}

// Builds the schema of any text field, so patterns use it as well as paths.
json path_parameter(const char* description) {
  return {{"type", "string"}, {"description", description}};
}

class ListTool final : public BlockingTool {
 public:
  std::string name() const override { return "list"; }
  std::string description() const override {
    return "List a folder of the project (the project's top folder when no path is given). "
           "Folders end in \"/\", symbolic links in \"@\".";
  }
  json parameters() const override {
    return {{"type", "object"},
            {"properties", {{"path", path_parameter("folder relative to the project")}}}};
  }
  bool read_only() const override { return true; }

  ToolResult work(const json& input, const ToolContext& context) const override {
    std::string path = optional_text(input, "path").value_or(".");
    auto start = start_folder(context, path);
    if (auto* error = std::get_if<std::string>(&start)) return tool_error(*error);
    auto& folder = std::get<Start>(start);
    auto list = entries(std::move(folder.fd));
    std::string out;
    std::size_t shown = 0;
    for (const auto& entry : list) {
      // True at the 1001st entry: of 1200 entries 1000 are printed and the note says 200 more.
      if (shown++ == kListLimit) {
        out += "[… " + std::to_string(list.size() - kListLimit) + " more entries]\n";
        break;
      }
      out += entry.name;
      if (entry.kind == Entry::Kind::Directory) out += '/';
      if (entry.kind == Entry::Kind::Link) out += '@';
      out += '\n';
    }
    if (list.empty()) out = "(empty folder)\n";
    // "entries" is the full count, including those not printed.
    return ToolResult{true, out, {{"path", folder.relative}, {"entries", list.size()}}};
  }
};

class FindTool final : public BlockingTool {
 public:
  std::string name() const override { return "find"; }
  std::string description() const override {
    return "Find files of the project whose path matches a pattern: \"*\" and \"?\" within a "
           "name, \"**\" across folders, \"{a,b}\" alternatives; a pattern without \"/\" "
           "matches file names anywhere, e.g. \"*.cpp\" or \"src/**/*.{ts,tsx}\".";
  }
  json parameters() const override {
    return {{"type", "object"},
            {"properties",
             {{"pattern", path_parameter("the pattern")},
              {"path", path_parameter("folder to search in, relative to the project")}}},
            {"required", {"pattern"}}};
  }
  bool read_only() const override { return true; }

  ToolResult work(const json& input, const ToolContext& context) const override {
    std::string pattern = required_text(input, "pattern");
    if (pattern.empty() || pattern.size() > 500)
      return tool_error("the pattern must have 1 to 500 characters");
    auto start = start_folder(context, optional_text(input, "path").value_or("."));
    if (auto* error = std::get_if<std::string>(&start)) return tool_error(*error);
    auto& folder = std::get<Start>(start);
    Glob glob(pattern);
    std::vector<std::string> found;
    // on_file is set afterwards because the callback refers to state itself.
    Walk state{context};
    state.on_file = [&](int, const std::string&, const std::string& relative) {
      // The pattern sees the path below the starting folder, the answer the path below the
      // project. With path "src", the file "src/a/b.cpp" is tested as "a/b.cpp".
      if (glob.matches(relative)) found.push_back(join(folder.relative, relative));
      if (found.size() >= kFindLimit) {
        state.cut = true;
        return false;
      }
      return true;
    };
    walk(folder.fd.get(), "", 0, state);
    std::string out;
    for (const auto& path : found) out += path + "\n";
    if (found.empty()) out = "No files match " + pattern + "\n";
    // cut may also come from the visit limit or an abort, so the number here can be below 1000,
    // even 0.
    if (state.cut) out += "[… stopped after " + std::to_string(found.size()) + " files]\n";
    return ToolResult{true, out, {{"matches", found.size()}, {"truncated", state.cut}}};
  }
};

class SearchTool final : public BlockingTool {
 public:
  std::string name() const override { return "search"; }
  std::string description() const override {
    return "Search the contents of the project's text files for a regular expression "
           "(RE2 syntax: no back-references or look-around); answers path:line: text for each "
           "match. \"include\" narrows the files by a find pattern.";
  }
  json parameters() const override {
    return {{"type", "object"},
            {"properties",
             {{"pattern", path_parameter("the regular expression")},
              {"path", path_parameter("folder to search in, relative to the project")},
              {"include", path_parameter("only files matching this pattern, e.g. \"*.py\"")},
              {"ignore_case", {{"type", "boolean"}}}}},
            {"required", {"pattern"}}};
  }
  bool read_only() const override { return true; }

  ToolResult work(const json& input, const ToolContext& context) const override {
    std::string pattern = required_text(input, "pattern");
    if (pattern.empty() || pattern.size() > 1000)
      return tool_error("the pattern must have 1 to 1000 characters");
    auto include = optional_text(input, "include");
    // RE2 matches in time linear in the line, so no pattern can hold the worker thread.
    RE2::Options options;
    options.set_case_sensitive(!optional_flag(input, "ignore_case"));
    options.set_log_errors(false);  // its reason goes back in the tool's answer instead
    RE2 expression(pattern, options);
    // Checked before any folder is opened, so a bad expression costs no walk.
    if (!expression.ok())
      return tool_error("the pattern is not a valid regular expression: " + expression.error());
    auto start = start_folder(context, optional_text(input, "path").value_or("."));
    if (auto* error = std::get_if<std::string>(&start)) return tool_error(*error);
    auto& folder = std::get<Start>(start);
    std::optional<Glob> files;
    // An empty include means no filter; as a Glob it would match no file name at all.
    if (include && !include->empty()) files.emplace(*include);

    std::string out;
    std::size_t matches = 0;
    Walk state{context};
    state.on_file = [&](int dir_fd, const std::string& name, const std::string& relative) {
      // In this callback true means on to the next file, whether this one was searched or passed
      // over.
      if (files && !files->matches(relative)) return true;
      struct stat info {};
      // Sizes are checked here so that large files are not read at all.
      if (::fstatat(dir_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
          static_cast<std::size_t>(info.st_size) > kSearchFileLimit)
        return true;
      // A Location closes its parent descriptor when it goes, and dir_fd belongs to the walk, so
      // it gets a duplicate.
      Location location{Fd(::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0)), name, relative, true};
      std::string error;
      auto content = read_file(location, error);
      // Unreadable and binary files are skipped and the reason is dropped; one such file does not
      // fail the search.
      if (!content || looks_binary(*content)) return true;
      std::size_t line_start = 0;
      // Lines count from 1. A newline at the end opens no further line: "a\nb\n" starts lines at 0
      // and 2, and the next start, 4, is the size.
      for (std::size_t number = 1; line_start < content->size(); ++number) {
        std::size_t end = content->find('\n', line_start);
        if (end == std::string::npos) end = content->size();
        std::string_view line(content->data() + line_start, end - line_start);
        // A line is reported once, however many matches it holds.
        if (RE2::PartialMatch(line, expression)) {
          // Only the shown text is shortened; the expression was tested on the full line. The "\r"
          // of a Windows line ending is left out of the answer.
          std::string shown(line.substr(0, kLineShown));
          if (!shown.empty() && shown.back() == '\r') shown.pop_back();
          out +=
              join(folder.relative, relative) + ":" + std::to_string(number) + ": " + shown + "\n";
          // Ends the search in the middle of a file; its remaining lines are not looked at.
          if (++matches >= kMatchLimit) {
            state.cut = true;
            return false;
          }
        }
        line_start = end + 1;
      }
      return true;
    };
    walk(folder.fd.get(), "", 0, state);
    if (matches == 0) out = "No matches for " + pattern + "\n";
    if (state.cut) out += "[… stopped after " + std::to_string(matches) + " matches]\n";
    return ToolResult{true, out, {{"matches", matches}, {"truncated", state.cut}}};
  }
};

}  // namespace

ToolPtr make_list_tool() {
  return std::make_shared<ListTool>();
}
ToolPtr make_find_tool() {
  return std::make_shared<FindTool>();
}
ToolPtr make_search_tool() {
  return std::make_shared<SearchTool>();
}

}  // namespace sidecar::agent::tools
