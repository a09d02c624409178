/*
 * Pins how two sets of path rules, Windows and POSIX, take a path apart and put it together. The
 * expected values follow from the text alone: the paths need not exist, and the Windows rules can
 * be tested on another system. The tables cover the odd forms, such as roots, shares, trailing
 * separators and names that begin or end with a dot.
 */
#include "os/paths.hpp"

#include <gtest/gtest.h>

namespace velmora::os {
namespace {

using Opt = std::optional<std::string_view>;

TEST(WindowsPaths, AbsoluteNeedsADriveRootOrAUncOrVerbatimPrefix) {
  struct Case {
    std::string_view path;
    bool absolute;
  };
  // "C:" and "C:tools" depend on the current folder of the drive, and "\tools" on the current
  // drive, so none of them is absolute. Either slash may follow the drive letter.
  const Case cases[] = {
      {"C:\\Tools\\x.exe", true},
      {"c:/tools", true},
      {"C:", false},
      {"C:tools", false},
      {"\\tools", false},
      {"/tools", false},
      {"tools\\x", false},
      {"\\\\server\\share\\x", true},
      {"\\\\?\\C:\\x", true},
      {"\\\\?\\UNC\\srv\\s\\x", true},
      {"\\\\.\\pipe\\x", true},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(kWindowsPaths.is_absolute(c.path), c.absolute) << c.path;
}

TEST(WindowsPaths, ComponentsSplitOnBothSeparators) {
  struct Case {
    std::string_view path;
    Opt parent;
    Opt name;
    Opt stem;
    Opt extension;
  };
  // An absent part is nullopt, while an empty string means a part that is there but empty: "name."
  // has the extension "" and "code" the parent "". Only the last dot splits a name, so "a.b.exe"
  // gives "a.b" and "exe", and a leading dot doesn't split at all. A drive root or share root has
  // no parent and no name.
  const Case cases[] = {
      {"C:\\Program Files\\Code\\code.exe", "C:\\Program Files\\Code", "code.exe", "code", "exe"},
      {"C:/npm/code.CMD", "C:/npm", "code.CMD", "code", "CMD"},
      {"C:\\npm\\code", "C:\\npm", "code", "code", std::nullopt},
      {"C:\\tools\\", "C:\\", "tools", "tools", std::nullopt},
      {"C:\\x\\.hidden", "C:\\x", ".hidden", ".hidden", std::nullopt},
      {"C:\\x\\name.", "C:\\x", "name.", "name", ""},
      {"C:\\x\\a.b.exe", "C:\\x", "a.b.exe", "a.b", "exe"},
      {"C:\\", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"C:", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"\\\\server\\share\\x.exe", "\\\\server\\share\\", "x.exe", "x", "exe"},
      {"\\\\server\\share", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"code", "", "code", "code", std::nullopt},
      {"C:\\x\\..", "C:\\x", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kWindowsPaths.parent(c.path), c.parent) << c.path;
    EXPECT_EQ(kWindowsPaths.file_name(c.path), c.name) << c.path;
    EXPECT_EQ(kWindowsPaths.file_stem(c.path), c.stem) << c.path;
    EXPECT_EQ(kWindowsPaths.extension(c.path), c.extension) << c.path;
  }
}

TEST(WindowsPaths, JoinAndPopStopAtTheRoot) {
  EXPECT_EQ(kWindowsPaths.join("C:\\npm", "code.exe"), "C:\\npm\\code.exe");
  EXPECT_EQ(kWindowsPaths.join("C:\\", "x"), "C:\\x");
  // No separator is added after a bare drive: "C:\x" would name the root of the drive instead of
  // its current folder.
  EXPECT_EQ(kWindowsPaths.join("C:", "x"), "C:x");
  EXPECT_EQ(kWindowsPaths.pop("C:\\a\\b"), "C:\\a");
  EXPECT_EQ(kWindowsPaths.pop("C:\\a"), "C:\\");
  // At the root pop gives the root back, whereas parent gives nullopt, so a loop that climbs with
  // pop must stop when the path no longer changes.
  EXPECT_EQ(kWindowsPaths.pop("C:\\"), "C:\\");
  EXPECT_EQ(kWindowsPaths.with_extension("C:\\npm\\code", "cmd"), "C:\\npm\\code.cmd");
}

TEST(PosixPaths, BackslashIsAnOrdinaryCharacter) {
  EXPECT_TRUE(kPosixPaths.is_absolute("/usr/bin/code"));
  EXPECT_FALSE(kPosixPaths.is_absolute("C:\\x"));
  EXPECT_EQ(kPosixPaths.parent("/usr/bin/code"), Opt("/usr/bin"));
  EXPECT_EQ(kPosixPaths.parent("/usr"), Opt("/"));
  EXPECT_EQ(kPosixPaths.parent("/"), std::nullopt);
  // Under the Windows rules the name would be "b.exe"; here the backslash belongs to it.
  EXPECT_EQ(kPosixPaths.file_name("/opt/a\\b.exe"), Opt("a\\b.exe"));
  EXPECT_EQ(kPosixPaths.join("/home/ada", ".claude"), "/home/ada/.claude");
}

}  // namespace
}  // namespace velmora::os
