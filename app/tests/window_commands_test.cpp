#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/command_harness.hpp"

namespace quillmar::app {
namespace {

using testing::CommandHarness;
using testing::CommandReply;

TEST(CloseWindow, ClosesTheCallingWindowOrRepliesTheHostError) {
  CommandHarness h;
  EXPECT_EQ(h.invoke("close_window", "{}", "main"), (CommandReply{true, true, "null"}));
  EXPECT_EQ(h.host().closed_windows(), std::vector<std::string>{"main"});
  h.host().fail_close("event loop gone");
  EXPECT_EQ(h.invoke("close_window"), (CommandReply{true, false, "IO error: event loop gone"}));
}

}  // namespace
}  // namespace quillmar::app
