/*
 * Stress-tests the CommandTest fixture: one thread floods the fake broker's stream while eight
 * threads invoke commands concurrently, then every reply, the final state and the journal are
 * checked against the flood.
 */
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "command_fixture.hpp"

namespace quillmar::testing {
namespace {

using ConcurrencyTest = CommandTest;

// The pump applying a flood of events while refreshes, orders, searches, switches and settings
// commands run beside it: every command answers, and the state ends as the last events left it.
TEST_F(ConcurrencyTest, PumpFloodBesideRefreshesAndCommands) {
  AppState initial = account_state();
  initial.accounts.push_back(account("A2", true));
  initial.instruments = {instrument("AAPL", "1")};
  broker_->set_lists_from_stream_only(true);
  auto& h = start_connected(initial);

  // 3000 events give 300 order batches (every tenth i) and 120 position batches (every 25th).
  constexpr int kEvents = 3000;
  std::thread flood([&] {
    for (int i = 0; i < kEvents; ++i) {
      PriceQuote q;
      q.symbol = "SYM" + std::to_string(i % 50);
      q.bid = i;
      broker_->push(events::PriceUpdate{q});
      // The last order event is at i = 2990, which the final state check looks for.
      if (i % 10 == 0) broker_->push(events::Orders{"A1", {order("O" + std::to_string(i))}});
      if (i % 25 == 0) broker_->push(events::Positions{"A1", {position("AAPL", i)}});
    }
  });

  std::atomic<int> failures{0};
  auto run = [&](const char* command, std::string args, int times) {
    return std::thread([&, command, args, times] {
      for (int i = 0; i < times; ++i) {
        CommandReply r = h.invoke(command, args);
        // A reply fails if it is unhandled or carries the harness's no-answer text.
        if (!r.handled || r.text == "<no answer>") ++failures;
      }
    });
  };
  std::vector<std::thread> commands;
  commands.push_back(run("refresh", "{}", 40));
  commands.push_back(run("get_state", "{}", 40));
  commands.push_back(run("place_order", R"({"symbol":"aapl","side":"SELL","orderType":"MARKET","quantity":1,"tif":"DAY"})",
                         40));
  commands.push_back(run("close_symbol_position", R"({"symbol":"AAPL","fraction":0.5})", 20));
  commands.push_back(run("search_symbol", R"({"query":"aa"})", 40));
  commands.push_back(run("switch_account", R"({"accountId":"A1"})", 20));
  commands.push_back(run("save_theme", R"({"theme":"metal"})", 20));
  commands.push_back(run("get_hotkeys", "{}", 40));
  flood.join();
  for (auto& t : commands) t.join();
  EXPECT_EQ(failures, 0);

  // A marker quote after the flood ensures every flood event is applied before the state is read.
  settle(*broker_);
  const std::string state = h.invoke("get_state").text;
  EXPECT_NE(state.find(R"("orderId":"O2990")"), std::string::npos);
  // SYM49's last quote is at i = 2999, since 2999 % 50 == 49, so its bid must be 2999.0.
  EXPECT_NE(state.find(R"("SYM49":{"symbol":"SYM49","bid":2999.0)"), std::string::npos);
  // Exactly one journal batch per pushed Orders event: 3000 / 10 = 300.
  EXPECT_EQ(journal()->drain().size(), static_cast<size_t>(kEvents / 10));
}

}  // namespace
}  // namespace quillmar::testing
