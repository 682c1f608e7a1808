/*
 * Checks how parse_launch reads the arguments: without options the descriptor stays empty, a
 * number after --bridge-fd is kept, and a value that isn't a number or another option is an error.
 */
#include "commands/run_app.hpp"

#include <gtest/gtest.h>

namespace vantrel::commands {
namespace {

TEST(RunApp, TakesOnlyTheBridgeDescriptor) {
  const char* none[] = {"vantrel"};
  EXPECT_FALSE(parse_launch(1, none)->bridge_fd.has_value());
  const char* fd[] = {"vantrel", "--bridge-fd", "7"};
  EXPECT_EQ(parse_launch(3, fd)->bridge_fd, 7);
  const char* bad[] = {"vantrel", "--bridge-fd", "x7"};
  EXPECT_EQ(parse_launch(3, bad).error(), "--bridge-fd takes a descriptor number, not x7");
  const char* other[] = {"vantrel", "--token", "abc"};
  EXPECT_FALSE(parse_launch(3, other));
}

}  // namespace
}  // namespace vantrel::commands
