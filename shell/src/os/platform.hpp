// The desktop facilities the integration commands reach through: the `where` search, the
// registered application paths, the file system, the environment, starting programs and the
// system opener. Each is an interface so that tests answer it with a fake; live_platform()
// gives the forms of this machine.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/result.hpp"
#include "paths.hpp"

namespace velmora::os {

struct CommandOutput {
  int exit_code = 0;
  std::string out;  // raw bytes
  std::string err;  // raw bytes
};

// `where NAME`: the paths of the programs called NAME, one per line, exit code 0 when there
// is at least one. None when the search cannot be started.
class WhereCommand {
 public:
  virtual ~WhereCommand() = default;
  virtual std::optional<CommandOutput> run(std::string_view name) = 0;
};

enum class RegistryRoot { CurrentUser, LocalMachine };

// The default value of an application's registered-path key.
class AppPathsRegistry {
 public:
  virtual ~AppPathsRegistry() = default;
  // The value's bytes (UTF-16LE) when the key exists and holds a string type; none when it is
  // missing, unreadable or of another type.
  virtual std::optional<std::string> default_value(RegistryRoot root, std::string_view subkey) = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Whether the metadata of whatever is at `path` can be read, links followed.
  virtual bool exists(std::string_view path) = 0;
  virtual bool is_directory(std::string_view path) = 0;
  // The full paths of a folder's entries in the order the platform lists them; none when the
  // folder cannot be listed.
  virtual std::optional<std::vector<std::string>> list(std::string_view folder) = 0;
  // The whole file, or the reason it cannot be read; more than `limit` bytes fail.
  virtual fw::Result<std::string> read(std::string_view path, std::size_t limit) = 0;
  virtual fw::Result<std::string> current_directory() = 0;
};

class Environment {
 public:
  virtual ~Environment() = default;
  // The variable's value when it is set and valid UTF-8; the name is taken as written.
  virtual std::optional<std::string> variable(std::string_view name) = 0;
  // The user's profile folder from the account database, not from the environment.
  virtual std::optional<std::string> profile_folder() = 0;
};

struct CapturedRun {
  std::vector<std::string> argv;  // argv[0] is found on PATH when it has no "/"
};

struct DetachedStart {
  std::vector<std::string> argv;  // argv[0] is found on PATH when it has no "/"
  std::string working_directory;
};

class ProgramLauncher {
 public:
  virtual ~ProgramLauncher() = default;
  // Runs to its end with standard input from the null device and both outputs captured; the
  // error is the system's reason the program could not be started.
  virtual fw::Result<CommandOutput> run(const CapturedRun& run) = 0;
  // Starts a program that lives on by itself; nothing waits for it.
  virtual fw::Result<void> start_detached(const DetachedStart& start) = 0;
};

// The desktop's default action for a path, or a named program given the path.
class Opener {
 public:
  virtual ~Opener() = default;
  // Without a program the path must exist; the error is the system's description.
  virtual fw::Result<void> open(std::string_view path,
                                const std::optional<std::string>& program) = 0;
};

struct Platform {
  PathRules paths;
  std::shared_ptr<WhereCommand> where;
  std::shared_ptr<AppPathsRegistry> registry;
  std::shared_ptr<FileSystem> files;
  std::shared_ptr<Environment> environment;
  std::shared_ptr<ProgramLauncher> launcher;
  std::shared_ptr<Opener> opener;
};

// This machine: POSIX paths, `where` as a PATH search, no registry, the real file system and
// environment, programs started by argument list and the desktop's opener.
std::shared_ptr<const Platform> live_platform();

}  // namespace velmora::os
