// In-memory stand-ins for the desktop facilities, with Windows path rules by default, so the
// lookup and opening can be tested with the inputs they were designed for. Each fake records
// what it was asked.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "os/platform.hpp"

namespace velmora::testing {

// Answers a lookup in a fixed order: the call is recorded, then cannot_start is consulted, then
// answers, and a name in neither gets the "not found" result.
class FakeWhere final : public os::WhereCommand {
 public:
  std::map<std::string, os::CommandOutput> answers;  // by exact argument
  std::set<std::string> cannot_start;
  std::vector<std::string> calls;

  // `where NAME` prints `lines` and ends with 0.
  void finds(const std::string& name, const std::string& output) {
    answers[name] = os::CommandOutput{0, output, ""};
  }

  std::optional<os::CommandOutput> run(std::string_view name) override {
    calls.emplace_back(name);
    // A nullopt means the command itself did not start, which differs from a run that found
    // nothing and ended with 1. It wins over an entry in answers for the same name.
    if (cannot_start.contains(std::string(name))) return std::nullopt;
    auto found = answers.find(std::string(name));
    if (found != answers.end()) return found->second;
    return os::CommandOutput{1, "", "INFO: Could not find files for the given pattern(s).\r\n"};
  }
};

class FakeRegistry final : public os::AppPathsRegistry {
 public:
  // Holds raw bytes, so a test can also store malformed data here directly, such as an odd length
  // or a missing terminator. Keys match exactly, letter case included.
  std::map<std::pair<os::RegistryRoot, std::string>, std::string> values;
  std::vector<std::pair<os::RegistryRoot, std::string>> reads;

  // Stores `text` as the platform does: UTF-16LE with a terminating NUL.
  void set_text(os::RegistryRoot root, const std::string& subkey, const std::u16string& text) {
    std::string bytes;
    // The low byte goes first. For "C:" the units 0x0043 and 0x003A become 43 00 3A 00, and the
    // added NUL unit gives 00 00, six bytes in all.
    for (char16_t unit : text + u'\0') {
      bytes += static_cast<char>(unit & 0xFF);
      bytes += static_cast<char>(unit >> 8);
    }
    values[{root, subkey}] = bytes;
  }

  std::optional<std::string> default_value(os::RegistryRoot root,
                                           std::string_view subkey) override {
    // Recorded before the lookup, so the list shows misses as well and keeps the order in which
    // roots and subkeys were tried.
    reads.emplace_back(root, std::string(subkey));
    auto found = values.find({root, std::string(subkey)});
    if (found == values.end()) return std::nullopt;
    return found->second;
  }
};

// Paths are plain map keys, compared exactly: separators, letter case and ".." are not normalised.
// Files and folders are independent, so adding a file creates no parent folder and puts no name
// into a folder's list.
class FakeFiles final : public os::FileSystem {
 public:
  explicit FakeFiles(os::PathRules paths) : paths_(paths) {}

  std::map<std::string, std::string> files;                 // path -> content
  std::map<std::string, std::vector<std::string>> folders;  // path -> entry names, in order
  // Set to nullopt to make current_directory() fail.
  std::optional<std::string> cwd = "C:\\Users\\ada";

  void add_file(const std::string& path, const std::string& content = "") { files[path] = content; }
  void add_folder(const std::string& path, std::vector<std::string> names = {}) {
    folders[path] = std::move(names);
  }

  bool exists(std::string_view path) override {
    return files.contains(std::string(path)) || folders.contains(std::string(path));
  }
  bool is_directory(std::string_view path) override { return folders.contains(std::string(path)); }
  std::optional<std::vector<std::string>> list(std::string_view folder) override {
    auto found = folders.find(std::string(folder));
    // An unknown folder gives nullopt, while a folder added without names gives an empty list, so
    // callers can be tested on both.
    if (found == folders.end()) return std::nullopt;
    std::vector<std::string> entries;
    // The stored names are bare, and the returned entries are full paths built with the path rules
    // given to the constructor. A listed name need not exist in files or folders.
    for (const auto& name : found->second) entries.push_back(paths_.join(folder, name));
    return entries;
  }
  fw::Result<std::string> read(std::string_view path, std::size_t limit) override {
    auto found = files.find(std::string(path));
    if (found == files.end()) return fw::fail("The system cannot find the file specified.");
    // Content of exactly the limit is still returned; one byte more is refused as a whole, not cut
    // short.
    if (found->second.size() > limit) return fw::fail("too large");
    return found->second;
  }
  fw::Result<std::string> current_directory() override {
    if (!cwd) return fw::fail("The directory name is invalid.");
    return *cwd;
  }

 private:
  os::PathRules paths_;
};

// The profile folder is held apart from the variables, so setting a variable does not move it, and
// either can be missing on its own. Names match with their letter case.
class FakeEnvironment final : public os::Environment {
 public:
  std::map<std::string, std::string> variables;
  std::optional<std::string> profile = "C:\\Users\\ada";

  std::optional<std::string> variable(std::string_view name) override {
    auto found = variables.find(std::string(name));
    if (found == variables.end()) return std::nullopt;
    return found->second;
  }
  std::optional<std::string> profile_folder() override { return profile; }
};

// Gives the same prepared result to each call until the test changes it. Requests are recorded
// before the result is chosen, so a start that is told to fail still appears in starts.
class FakeLauncher final : public os::ProgramLauncher {
 public:
  std::vector<os::CapturedRun> runs;
  std::vector<os::DetachedStart> starts;
  fw::Result<os::CommandOutput> run_answer = os::CommandOutput{};
  std::optional<std::string> start_error;

  fw::Result<os::CommandOutput> run(const os::CapturedRun& run) override {
    runs.push_back(run);
    return run_answer;
  }
  fw::Result<void> start_detached(const os::DetachedStart& start) override {
    starts.push_back(start);
    if (start_error) return fw::fail(*start_error);
    return {};
  }
};

// Each recorded pair is the path and the program asked for, where nullopt means that no program
// was named. Calls that are told to fail are recorded too.
class FakeOpener final : public os::Opener {
 public:
  std::vector<std::pair<std::string, std::optional<std::string>>> calls;
  std::optional<std::string> error;

  fw::Result<void> open(std::string_view path, const std::optional<std::string>& program) override {
    calls.emplace_back(std::string(path), program);
    if (error) return fw::fail(*error);
    return {};
  }
};

// Bundles one fake of each kind behind shared pointers, so a test can keep changing and reading
// the fakes after handing them to the code under test.
struct FakePlatform {
  explicit FakePlatform(os::PathRules paths = os::kWindowsPaths)
      : paths(paths), files(std::make_shared<FakeFiles>(paths)) {}

  os::PathRules paths;
  std::shared_ptr<FakeWhere> where = std::make_shared<FakeWhere>();
  std::shared_ptr<FakeRegistry> registry = std::make_shared<FakeRegistry>();
  std::shared_ptr<FakeFiles> files;
  std::shared_ptr<FakeEnvironment> environment = std::make_shared<FakeEnvironment>();
  std::shared_ptr<FakeLauncher> launcher = std::make_shared<FakeLauncher>();
  std::shared_ptr<FakeOpener> opener = std::make_shared<FakeOpener>();

  os::Platform platform() const {
    // Each call hands out the same fakes, not fresh ones, so two platforms from one FakePlatform
    // share their records. The order must follow the members of os::Platform.
    return {paths, where, registry, files, environment, launcher, opener};
  }
};

}  // namespace velmora::testing
