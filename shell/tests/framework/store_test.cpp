/*
 * Exercises settings stores on real files in a temporary folder: loading, changing, saving, and
 * what happens when the file is missing, damaged or cannot be written. A store keeps its values in
 * memory and writes them on save() or by itself after a delay. Tests check the result by reading
 * the file or by loading a second store from it.
 */
#include "framework/store.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "framework/runtime.hpp"
#include "support/temp_dir.hpp"

namespace velmora::fw {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

class StoreTest : public ::testing::Test {
 protected:
  Runtime runtime{1};
  TempDir dir;
  // Built from dir, so it must stay declared after it: members are initialised in declaration
  // order.
  fs::path file = dir / "settings.dat";
};

TEST_F(StoreTest, RoundTripKeepsOtherKeysInOrder) {
  write_file(file, R"({"zeta": 1, "alpha": {"nested": [true]}})");
  auto store = SettingsStore::load(file, runtime.executor());
  store->set("added", "text");
  ASSERT_TRUE(store->save());

  auto again = SettingsStore::load(file, runtime.executor());
  EXPECT_EQ(again->snapshot().dump(), R"({"zeta":1,"alpha":{"nested":[true]},"added":"text"})");
  // perms::all masks off the set-id and sticky bits; what is left must be exactly 0600.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(StoreTest, SaveCreatesMissingFolders) {
  fs::path nested = dir / "a/b/settings.dat";
  auto store = SettingsStore::load(nested, runtime.executor());
  ASSERT_TRUE(store->save());
  EXPECT_EQ(ordered_json::parse(read_file(nested)), ordered_json::object());
}

TEST_F(StoreTest, DamagedFileIsMovedAsideNotOverwritten) {
  // The last two are valid JSON, but a store needs an object at the top level.
  for (const char* damaged : {"{not json", "[1, 2]", "\"text\""}) {
    write_file(file, damaged);
    auto store = SettingsStore::load(file, runtime.executor());
    EXPECT_EQ(store->snapshot(), ordered_json::object()) << damaged;
    ASSERT_TRUE(store->moved_aside()) << damaged;
    EXPECT_EQ(read_file(*store->moved_aside()), damaged);
    EXPECT_FALSE(fs::exists(file));
    // Saving writes a new settings file and must leave the copy that was moved aside untouched.
    ASSERT_TRUE(store->save());
    EXPECT_EQ(read_file(*store->moved_aside()), damaged);
  }
}

TEST_F(StoreTest, MissingFileIsAnEmptyStore) {
  auto store = SettingsStore::load(file, runtime.executor());
  EXPECT_EQ(store->snapshot(), ordered_json::object());
  EXPECT_FALSE(store->moved_aside());
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(StoreTest, FailedSaveKeepsTheChangeAndLeavesNoTemporaryFile) {
  auto store = SettingsStore::load(file, runtime.executor());
  fs::create_directories(file / "in-the-way");  // the file cannot replace a folder
  store->set("key", 1);
  auto saved = store->save();
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().message.find("settings.dat"), std::string::npos);
  EXPECT_EQ(store->get("key"), ordered_json(1));
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path(), file) << "left behind: " << entry.path();
  }
}

TEST_F(StoreTest, ChangesAreSavedShortlyAfterTheLastOne) {
  auto store = SettingsStore::load(file, runtime.executor(), std::chrono::milliseconds(20));
  store->set("a", 1);
  store->set("b", 2);
  // No save() is called: the store has to write by itself after 20 ms. The loop allows up to 200 x
  // 10 ms, about two seconds.
  for (int i = 0; i < 200 && !fs::exists(file); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(ordered_json::parse(read_file(file)).dump(), R"({"a":1,"b":2})");
}

TEST_F(StoreTest, RegistrySharesOneStorePerPath) {
  StoreRegistry registry(runtime.executor());
  auto first = registry.open(file);
  // The extra . names the same file, so the registry must give the same store.
  auto second = registry.open(dir.path() / "." / "settings.dat");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->get(), second->get());
  write_file(file, R"({"changed": "outside"})");
  EXPECT_FALSE((*registry.open(file))->has("changed"));  // not read again
  EXPECT_FALSE(registry.open("relative/path.dat"));
}

}  // namespace
}  // namespace velmora::fw
