/*
 * Checks that a fatal start-up error prints its message, followed by a colon and the cause if
 * there is one, and ends the process with code 101.
 */
#include "lib/fatal.hpp"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(FatalDeathTest, WritesMessageAndCauseThenExits101) {
  EXPECT_EXIT(fatal_startup("Failed to spawn velmora", "No such file or directory"),
              ::testing::ExitedWithCode(101),
              "^Failed to spawn velmora: No such file or directory\n$");
  EXPECT_EXIT(fatal_startup("failed to resolve app log dir"), ::testing::ExitedWithCode(101),
              "^failed to resolve app log dir\n$");
}

}  // namespace
}  // namespace velmora
