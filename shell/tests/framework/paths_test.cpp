/*
 * Builds a folder tree with loosened permissions, runs make_private_folder over it and reads the
 * permission bits back.
 */
#include "framework/paths.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace velmora::fw {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

fs::perms others(const fs::path& path) {
  // Looks at the entry itself, not at a link's target, and keeps only the group and other bits, so
  // none means closed to everyone but the owner.
  return fs::symlink_status(path).permissions() & (fs::perms::group_all | fs::perms::others_all);
}

TEST(PrivateFolder, IsMadeAndWhatItHoldsIsClosedToOthers) {
  TempDir dir;
  fs::path folder = dir.path() / "Velmora";
  fs::path outside = dir.path() / "shared.txt";
  write_file(outside, "x");
  // Set explicitly so that a strict umask can't leave the later check on this file without a bit
  // to find.
  fs::permissions(outside, fs::perms::others_read, fs::perm_options::add);
  // The parent doesn't exist yet either, so this call has to make both levels.
  ASSERT_TRUE(make_private_folder(folder / "cache"));
  fs::create_directories(folder / "localstorage");
  write_file(folder / "localstorage" / "page.sqlite3", "x");
  fs::permissions(folder / "localstorage",
                  fs::perms::group_read | fs::perms::others_read | fs::perms::others_exec,
                  fs::perm_options::add);
  fs::permissions(folder / "localstorage" / "page.sqlite3", fs::perms::others_read,
                  fs::perm_options::add);
  fs::create_symlink(outside, folder / "link");

  ASSERT_TRUE(make_private_folder(folder));
  for (const fs::path& path : {folder, folder / "cache", folder / "localstorage",
                               folder / "localstorage" / "page.sqlite3"}) {
    EXPECT_EQ(others(path), fs::perms::none) << path;
  }
  EXPECT_NE(others(outside), fs::perms::none) << "a link's target outside is left alone";
  // The parent here is a regular file, so no folder can be made and the call reports false.
  EXPECT_FALSE(make_private_folder(outside / "below"));
}

}  // namespace
}  // namespace velmora::fw
