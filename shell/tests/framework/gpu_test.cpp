/*
 * Points gpu_renders at temporary folders in place of the device folder and passes the software
 * setting as text.
 */
#include "framework/gpu.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace velmora::fw {
namespace {

TEST(GpuRenders, OnlyWithARenderNodeThatOpensAndNoSoftwareRequest) {
  testing::TempDir none;
  EXPECT_FALSE(gpu_renders(none.path(), ""));
  EXPECT_FALSE(gpu_renders(none / "missing", ""));

  testing::TempDir card_only;
  // A card entry alone doesn't count; a renderD entry is needed.
  testing::write_file(card_only / "card0", "");
  EXPECT_FALSE(gpu_renders(card_only.path(), ""));

  testing::TempDir node;
  testing::write_file(node / "renderD128", "");
  // Empty, "0" and "false" all mean that no software rendering was requested.
  for (auto [software, renders] : std::vector<std::pair<const char*, bool>>{
           {"", true}, {"0", true}, {"false", true}, {"1", false}, {"true", false}}) {
    EXPECT_EQ(gpu_renders(node.path(), software), renders) << "LIBGL_ALWAYS_SOFTWARE=" << software;
  }
}

}  // namespace
}  // namespace velmora::fw
