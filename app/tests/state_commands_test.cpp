#include <gtest/gtest.h>

#include "testing/command_harness.hpp"

namespace quillmar::app {
namespace {

using testing::CommandHarness;
using testing::CommandReply;

TEST(GetState, BeforeAnyConnect) {
  CommandHarness h;
  EXPECT_EQ(h.invoke("get_state"), (CommandReply{true, true, R"({"connected":false,"account":null,"state":null})"}));
}

}  // namespace
}  // namespace quillmar::app
