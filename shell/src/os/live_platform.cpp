// The live forms of this machine. There is no registry here, so registered application paths
// find nothing; `where` is a PATH search of our own.
#include <dirent.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "os/files.hpp"
#include "platform.hpp"
#include "process.hpp"
#include "text/text.hpp"

namespace velmora::os {

namespace {

std::string errno_text(int error) {
  return std::strerror(error);
}

// Collects each match in PATH order rather than stopping at the first, so the first line of the
// output is the program a shell would normally run.
class PathSearch final : public WhereCommand {
 public:
  std::optional<CommandOutput> run(std::string_view name) override {
    // Starts as a failed search; the first match turns the exit code to 0.
    CommandOutput output{1, "", ""};
    // Like `where`, only bare names are searched for.
    if (name.empty() || name.find('/') != std::string_view::npos) return output;
    const char* path = std::getenv("PATH");
    std::string_view dirs = path != nullptr ? path : "";
    while (!dirs.empty()) {
      std::size_t colon = dirs.find(':');
      std::string_view dir = dirs.substr(0, colon);
      // The last entry has no colon, so the rest becomes empty and ends the loop. "/a::/b" gives
      // "/a", an empty entry and "/b".
      dirs = colon == std::string_view::npos ? std::string_view{} : dirs.substr(colon + 1);
      // An empty entry would mean the current folder; it is not searched.
      if (dir.empty()) continue;
      std::string candidate = kPosixPaths.join(dir, name);
      struct stat info {};
      // A folder usually carries the execute bit too, so access alone would accept it; the
      // regular-file test rules it out. stat follows links, so a link to a program counts.
      if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
          ::access(candidate.c_str(), X_OK) == 0) {
        output.out += candidate + "\n";
        output.exit_code = 0;
      }
    }
    return output;
  }
};

class NoRegistry final : public AppPathsRegistry {
 public:
  std::optional<std::string> default_value(RegistryRoot, std::string_view) override {
    return std::nullopt;
  }
};

class LiveFiles final : public FileSystem {
 public:
  bool exists(std::string_view path) override {
    struct stat info {};
    // A link whose target is gone counts as missing, as does a path that this user may not reach.
    return ::stat(std::string(path).c_str(), &info) == 0;
  }

  bool is_directory(std::string_view path) override {
    struct stat info {};
    return ::stat(std::string(path).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  }

  std::optional<std::vector<std::string>> list(std::string_view folder) override {
    DIR* dir = ::opendir(std::string(folder).c_str());
    if (dir == nullptr) return std::nullopt;
    std::vector<std::string> entries;
    while (const dirent* entry = ::readdir(dir)) {
      // This view points into the entry, which the next readdir may overwrite; join copies it into
      // a string of its own.
      std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      entries.push_back(kPosixPaths.join(folder, name));
    }
    ::closedir(dir);
    return entries;
  }

  fw::Result<std::string> read(std::string_view path, std::size_t limit) override {
    return read_whole_file(path, limit);
  }

  fw::Result<std::string> current_directory() override {
    // With a null buffer the C library allocates one of the needed size, which has to be released
    // with free once the text is copied.
    char* cwd = ::getcwd(nullptr, 0);
    if (cwd == nullptr) return fw::fail(errno_text(errno));
    std::string text = cwd;
    std::free(cwd);
    return text;
  }
};

class LiveEnvironment final : public Environment {
 public:
  std::optional<std::string> variable(std::string_view name) override {
    // A name with "=" would match part of another variable's entry.
    if (name.empty() || name.find('=') != std::string_view::npos) return std::nullopt;
    const char* value = std::getenv(std::string(name).c_str());
    // A value that is not UTF-8 is reported as if unset, while a variable set to nothing gives an
    // empty string, not none.
    if (value == nullptr || !text::is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
  }

  std::optional<std::string> profile_folder() override {
    // sysconf gives -1 when it has no suggestion; the size is only a starting point, since the
    // loop below enlarges the buffer.
    long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // ERANGE means the entry did not fit, so the call is repeated with twice the room. Any other
    // result ends the loop, and a missing entry or an error leaves `found` null.
    while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
      buffer.resize(buffer.size() * 2);
    }
    if (found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') {
      return std::nullopt;
    }
    // pw_dir points into the local buffer, so the text is copied before the buffer goes away.
    return std::string(found->pw_dir);
  }
};

class LiveLauncher final : public ProgramLauncher {
 public:
  fw::Result<CommandOutput> run(const CapturedRun& run) override { return run_captured(run.argv); }
  fw::Result<void> start_detached(const DetachedStart& start) override {
    // The working directory is passed on each start here, whereas DesktopOpener passes none and
    // its program inherits this process's folder.
    return spawn_detached(start.argv, start.working_directory);
  }
};

class DesktopOpener final : public Opener {
 public:
  fw::Result<void> open(std::string_view path, const std::optional<std::string>& program) override {
    // The path goes along as one argument, spaces included, and its existence is not checked in
    // this case.
    if (program) return spawn_detached({*program, std::string(path)}, std::nullopt);
    std::string text(path);
    struct stat info {};
    // Checked first so that a missing path fails with the system's own reason before the desktop
    // is asked.
    if (::stat(text.c_str(), &info) != 0) return fw::fail(errno_text(errno));
    GFile* file = g_file_new_for_path(text.c_str());
    char* uri = g_file_get_uri(file);
    g_object_unref(file);
    GError* error = nullptr;
    gboolean launched = g_app_info_launch_default_for_uri(uri, nullptr, &error);
    g_free(uri);
    if (launched) return {};
    // The text is copied before g_clear_error frees the error that holds it.
    std::string message = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    return fw::fail(std::move(message));
  }
};

}  // namespace

std::shared_ptr<const Platform> live_platform() {
  // Built on the first call, which the language guards against concurrent callers, and shared by
  // later ones. The values are matched to Platform's fields by position, so both orders must
  // change together.
  static const auto platform = std::make_shared<const Platform>(Platform{
      kPosixPaths,
      std::make_shared<PathSearch>(),
      std::make_shared<NoRegistry>(),
      std::make_shared<LiveFiles>(),
      std::make_shared<LiveEnvironment>(),
      std::make_shared<LiveLauncher>(),
      std::make_shared<DesktopOpener>(),
  });
  return platform;
}

}  // namespace velmora::os
