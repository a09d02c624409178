// Test helpers: a temporary folder removed at the end, and an environment variable set for
// the length of a scope.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace velmora::testing {

class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the X characters in place, so the string is the real folder name only after
    // the call.
    std::string pattern = (std::filesystem::temp_directory_path() / "velmora-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    // A test may have taken rights away from the folder, which would stop its removal, so the
    // owner's are added back first. This covers the top folder alone. The error code keeps the
    // destructor from throwing.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  // A copy would remove the same folder when the first of the two is destroyed.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// The change is visible to the whole process, including programs started meanwhile with its
// environment. Nested scopes for one name unwind correctly because the inner one restores first.
class ScopedEnv {
 public:
  // nullopt unsets the variable.
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    // Copied at once, since setting the variable may invalidate the pointer from getenv. An unset
    // variable leaves nullopt, which differs from one set to an empty text.
    if (const char* old = std::getenv(name_.c_str())) previous_ = old;
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ~ScopedEnv() {
    if (previous_) {
      ::setenv(name_.c_str(), previous_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// A file that cannot be opened reads as an empty text.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// A shell script that can be run as a program.
inline void write_script(const std::filesystem::path& path, const std::string& body) {
  // write_file has closed the file by the time it returns, which matters because Linux refuses to
  // run a file that is still open for writing.
  write_file(path, "#!/bin/sh\n" + body);
  std::filesystem::permissions(path, static_cast<std::filesystem::perms>(0755));
}

}  // namespace velmora::testing
