/*
 * Tests of application defaults and the command dispatcher: the pump's receive timeout, the
 * registered command names in order, refusal of unknown names and of bad argument text,
 * get_version answering synchronously, and the main window's title at setup.
 */
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app_options.hpp"
#include "application.hpp"
#include "pump.hpp"
#include "testing/command_harness.hpp"

namespace quillmar::app {
namespace {

using namespace std::chrono_literals;
using testing::CommandHarness;
using testing::CommandReply;

// Tests shorten the pump's wait; the program waits 5 seconds for an event before it looks at
// its stop marks again.
TEST(Defaults, ThePumpWaitsFiveSecondsForAnEvent) {
  // The options default and the pump's own input default must agree.
  EXPECT_EQ(AppOptions{}.pump_receive_timeout, 5s);
  EXPECT_EQ(PumpInput{}.receive_timeout, 5s);
}

TEST(Dispatcher, KnowsTheTwentyOneCommandsInOrder) {
  std::vector<std::string_view> expected{"connect",
                                         "disconnect",
                                         "switch_account",
                                         "get_state",
                                         "close_window",
                                         "get_config",
                                         "save_config",
                                         "save_theme",
                                         "search_symbol",
                                         "place_order",
                                         "cancel_order",
                                         "close_position",
                                         "get_hotkeys",
                                         "close_symbol_position",
                                         "subscribe_quotes",
                                         "refresh",
                                         "get_version",
                                         "get_short_locate_destinations",
                                         "request_short_locate",
                                         "accept_short_locate",
                                         "decline_short_locate"};
  // The comparison includes order, so adding or moving any command fails this test until the
  // expected list is updated to match.
  EXPECT_EQ(command_names(), expected);
}

TEST(Dispatcher, UnknownNamesAreRefused) {
  CommandHarness h;
  // Names match exactly: a different case, a prefix, an empty name or a trailing space is refused
  // with the same text.
  for (std::string name : {"Connect", "get", "", "get_version "}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(h.invoke(name), (CommandReply{false, false, "Command " + name + " not found"}));
  }
}

TEST(Dispatcher, GetVersionIsAnsweredBeforeInvokeReturns) {
  CommandHarness h;
  auto pending = h.invoke_async("get_version");
  // A zero wait proves the reply was set before invoke_async returned.
  ASSERT_EQ(pending.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(pending.get(), (CommandReply{true, true, R"x("0.9.310 (5e1d2a90)")x"}));
}

TEST(Dispatcher, SetupTitlesTheMainWindow) {
  CommandHarness h;
  ASSERT_EQ(h.host().titles().size(), 1u);
  EXPECT_EQ(h.host().titles()[0], std::make_pair(std::string("main"), std::string("quillmar v0.9.310 (5e1d2a90)")));
}

TEST(Dispatcher, ArgumentsThatAreNotAnObjectAreRefused) {
  CommandHarness h;
  // Argument text must be a JSON object: an array is refused with this type text and malformed
  // JSON fails.
  EXPECT_EQ(h.invoke("get_state", "[1]").text,
            "invalid arguments of command `get_state`: invalid type: a sequence, expected a map");
  EXPECT_EQ(h.invoke("get_state", "{").ok, false);
  // Empty argument text counts as no arguments.
  EXPECT_EQ(h.invoke("get_state", "").ok, true);
}

}  // namespace
}  // namespace quillmar::app
