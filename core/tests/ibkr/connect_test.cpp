/*
 * Exercises ibkr_connect against a FakeTws that plays the gateway, checking the client id each
 * attempt uses, the account it picks, the state it fills from the first fetches, the hints its
 * failures carry and what it sends and prints along the way. Each test builds a Config with
 * ibkr_config, connects with quick_options, reads the requests the fake received by message
 * number, and ends by disconnecting the broker so the fake's connection closes. CapturedLines
 * collects the printed lines while it lives.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <fmt/format.h>

#include "testing/captured_lines.hpp"
#include "ibkr/connect.hpp"
#include "ibkr_support.hpp"

namespace quillmar::ibkr::test {
namespace {

TEST(IbkrConnect, UsesTheNextClientIdOnEveryCallAndPrintsItsLines) {
  FakeTws tws;
  testing::CapturedLines lines;
  // The client id is the configured 7 plus the number of connect attempts made so far in the
  // process, so the test reads the counter first instead of assuming zero.
  const int32_t before = connect_attempts();
  Config config = ibkr_config(tws);
  auto first = ibkr_connect(config, quick_options());
  ASSERT_TRUE(first.has_value()) << first.error().display();
  // Nothing answers at this address, so this attempt fails, yet it still uses up one client id.
  config.broker.gateway_address = "127.0.0.1:1";
  EXPECT_FALSE(ibkr_connect(config, quick_options()).has_value());
  config.broker.gateway_address = tws.address();
  auto third = ibkr_connect(config, quick_options());
  ASSERT_TRUE(third.has_value());
  auto starts = tws.received(71);
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[0][2], std::to_string(7 + before));
  // With before = 0 the ids are 7, then 8 for the failed attempt, then 9; only the two successful
  // attempts reach the fake, hence 7 + before + 2 for the second start.
  EXPECT_EQ(starts[1][2], std::to_string(7 + before + 2));
  auto msgs = lines.messages();
  EXPECT_EQ(msgs.at(0), fmt::format("[ibkr] connecting to {} with client_id={}", tws.address(), 7 + before));
  EXPECT_EQ(msgs.at(1), "[ibkr] connected successfully (server_version=178)");
  broker_of(*first)->disconnect();
  broker_of(*third)->disconnect();
}

TEST(IbkrConnect, DefaultsAreTheRealValues) {
  EXPECT_STREQ(DEFAULT_GATEWAY_ADDRESS, "127.0.0.1:4002");
  EXPECT_EQ(DEFAULT_CLIENT_ID, 2001);
  IbkrOptions o;
  EXPECT_EQ(o.poll_tick, 1s);
  EXPECT_EQ(o.poll_ticks, 10);
  EXPECT_EQ(o.order_idle, 100ms);
  EXPECT_EQ(o.cancel_wait, 10s);
}

TEST(IbkrConnect, ChoosesTheAccountAndGuardsLiveOnes) {
  struct Case {
    std::string managed;
    std::optional<std::string> configured;
    bool allow_live;
    std::string chosen;  // empty: the guard refuses
  };
  // First case: the first managed account is live and none is configured, so the guard refuses. A
  // configured id is used only when it matches exactly ("du222" and "DU999" fall back to the first
  // account). allow_live lets a live account through.
  for (const auto& c : std::vector<Case>{{"U111,DU222", std::nullopt, false, ""},
                                         {"U111,DU222", "DU222", false, "DU222"},
                                         {"DU111,DU222", "du222", false, "DU111"},
                                         {"DU111,DU222", "DU999", false, "DU111"},
                                         {"U111", std::nullopt, true, "U111"}}) {
    FakeTwsOptions o;
    o.managed_accounts = c.managed;
    FakeTws tws(o);
    auto conn = ibkr_connect(ibkr_config(tws, c.configured, c.allow_live), quick_options());
    if (c.chosen.empty()) {
      ASSERT_FALSE(conn.has_value());
      // Only the first case refuses, and its first managed account is U111.
      EXPECT_EQ(conn.error(), BrokerError::live_account_guard("U111", false));
      continue;
    }
    ASSERT_TRUE(conn.has_value()) << conn.error().display();
    EXPECT_EQ(conn->state.current_account_id(), c.chosen);
    // Every managed account is kept, one per comma-separated entry, whichever one is chosen.
    EXPECT_EQ(conn->state.accounts.size(), static_cast<size_t>(std::count(c.managed.begin(), c.managed.end(), ',') + 1));
    EXPECT_EQ(broker_of(*conn)->account_id(), c.chosen);
    broker_of(*conn)->disconnect();
  }
}

TEST(IbkrConnect, FillsTheFirstStateFromTheFetches) {
  FakeTws tws;
  // The positions answer mixes a kept row with a zero quantity and a row of another account, both
  // of which must be left out.
  tws.answer(61, [](const TwsFields&) {
    return std::vector<TwsFields>{fx::position("DU111", 1, "AAPL", "10", "100"), fx::position("DU111", 2, "MSFT", "0", "1"),
                                  fx::position("DU999", 3, "IBM", "5", "1"), fx::position_end()};
  });
  tws.answer(16, [](const TwsFields&) {
    fx::OpenOrderSpec other;
    other.order_id = 2;
    other.account = "DU999";
    // The status row of order 1 comes before its open order, and the second open order belongs to
    // another account.
    return std::vector<TwsFields>{fx::order_status(1, "Submitted", "0", "100", "0"), fx::open_order(178, {}),
                                  fx::open_order(178, other), fx::open_order_end()};
  });
  // req[2] is the request id, echoed so the fake's rows match the pending request.
  tws.answer(62, [](const TwsFields& req) {
    return std::vector<TwsFields>{fx::account_summary(req[2], "DU111", "AccountType", "INDIVIDUAL"),
                                  fx::account_summary(req[2], "DU111", "NetLiquidation", "1000"),
                                  fx::account_summary(req[2], "DU999", "NetLiquidation", "5"),
                                  fx::account_summary(req[2], "DU111", "UnrealizedPnL", "1", "EUR"),
                                  fx::account_summary(req[2], "DU111", "UnrealizedPnL", "2", "USD"),
                                  fx::account_summary_end(req[2])};
  });
  auto conn = ibkr_connect(ibkr_config(tws), quick_options());
  ASSERT_TRUE(conn.has_value()) << conn.error().display();
  // Only AAPL survives: MSFT has quantity 0 and IBM belongs to DU999.
  ASSERT_EQ(conn->state.positions.size(), 1u);
  EXPECT_EQ(conn->state.positions[0].symbol, "AAPL");
  // Orders are not filtered by account: the DU999 order stays, and order 1 takes its status from
  // the earlier status row, Submitted mapped to WORKING.
  ASSERT_EQ(conn->state.orders.size(), 2u);
  EXPECT_EQ(conn->state.orders[0].status, "WORKING");
  EXPECT_EQ(conn->state.orders[1].account, "DU999");
  ASSERT_TRUE(conn->state.metrics.has_value());
  // DU999's NetLiquidation of 5 is ignored; open_pl is 2 from the USD row, not 1 from the EUR row,
  // and a tag never sent stays unset.
  EXPECT_EQ(conn->state.metrics->net_liquidation, 1000);
  EXPECT_EQ(conn->state.metrics->open_pl, 2);
  EXPECT_EQ(conn->state.metrics->available_funds, std::nullopt);
  // The P&L subscription of the chosen account is open; the positions request was cancelled.
  EXPECT_TRUE(tws.wait_for(92));
  EXPECT_EQ(tws.received(92)[0][2], "DU111");
  EXPECT_TRUE(tws.wait_for(64));
  broker_of(*conn)->disconnect();
}

TEST(IbkrConnect, FailuresCarryTheirHints) {
  std::string gone_address;
  {
    FakeTws gone;
    gone_address = gone.address();
  }
  Config config;
  config.broker.gateway_address = gone_address;
  config.broker.client_id = 3;
  auto refused = ibkr_connect(config, quick_options());
  ASSERT_FALSE(refused.has_value());
  // A refused connection is reported as a Config error whose text names the address and client id
  // and ends with the refusal hint.
  EXPECT_EQ(refused.error().kind(), BrokerErrorKind::Config);
  EXPECT_TRUE(refused.error().text().starts_with("Failed to connect to TWS/Gateway at " + gone_address + " (client_id="));
  EXPECT_TRUE(refused.error().text().ends_with(" \u2014 is TWS/Gateway running and accepting API connections?"))
      << refused.error().text();

  FakeTwsOptions dup;
  // The fake answers the start-up with a duplicate client id error, which gets the
  // rejected-connection hint instead.
  dup.startup = testing::TwsStartup::DuplicateClientId;
  FakeTws tws(dup);
  auto rejected = ibkr_connect(ibkr_config(tws), quick_options());
  ASSERT_FALSE(rejected.has_value());
  EXPECT_NE(rejected.error().text().find("error 326"), std::string::npos);
  EXPECT_TRUE(rejected.error().text().ends_with("API connections are enabled.")) << rejected.error().text();

  FakeTwsOptions none;
  none.managed_accounts = "";
  FakeTws empty(none);
  auto no_accounts = ibkr_connect(ibkr_config(empty), quick_options());
  ASSERT_FALSE(no_accounts.has_value());
  EXPECT_EQ(no_accounts.error().text(), "No managed accounts returned by TWS");
}

TEST(IbkrConnect, AnUnusedStarterReleasesBothStreams) {
  FakeTws tws;
  {
    auto conn = ibkr_connect(ibkr_config(tws), quick_options());
    ASSERT_TRUE(conn.has_value());
    // Assigning an empty starter destroys the one connect returned without its streams ever being
    // started.
    conn->starter = EventStreamStarter();
    EXPECT_TRUE(tws.wait_for(93));  // cancelPnL
    broker_of(*conn)->disconnect();
  }
  // The fake's first connection ends only once both streams and the client are released.
  EXPECT_TRUE(tws.wait_until([&] { return tws.connections()[0].ended; }));
}

}  // namespace
}  // namespace quillmar::ibkr::test
