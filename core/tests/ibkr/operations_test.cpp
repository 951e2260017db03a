/*
 * Drives the IbkrBroker operations over a FakeTws: placing and cancelling orders, symbol and
 * instrument lookups, list fetches and the calls that answer without the gateway. Connected builds
 * a fake, connects to it and keeps the broker, disconnecting it on destruction; place wraps
 * place_order with a fixed quantity of 100. Tests answer chosen message numbers with fixture rows
 * through tws.answer and inspect what reached the fake through received and wait_for, with short
 * sleeps where they check that nothing was sent.
 */
#include <gtest/gtest.h>

#include <thread>

#include "ibkr_support.hpp"
#include "testing/captured_lines.hpp"

namespace quillmar::ibkr::test {
namespace {

struct Connected {
  // The options go to ibkr_connect, so a test can shorten a wait before connecting.
  explicit Connected(FakeTwsOptions o = {}, const IbkrOptions& options = quick_options()) : tws(std::move(o)) {
    auto c = ibkr_connect(ibkr_config(tws), options);
    EXPECT_TRUE(c.has_value()) << (c ? "" : c.error().display());
    if (c) conn = std::move(*c);
    broker = broker_of(*conn);
  }
  // Disconnecting here closes the fake's connection even when a test returns early.
  ~Connected() {
    if (broker) broker->disconnect();
  }
  FakeTws tws;
  std::optional<BrokerConnection> conn;
  std::shared_ptr<IbkrBroker> broker;
};

Result<std::string> place(IbkrBroker& b, std::string side, std::string type, std::optional<double> limit,
                          std::string tif, std::string symbol = "AAPL") {
  // Quantity is always 100; the three unset arguments are left to place_order's handling.
  return b.place_order(symbol, side, type, 100, limit, std::nullopt, tif, std::nullopt, std::nullopt);
}

TEST(IbkrPlaceOrder, SendsTheStockOrderAtEachServerVersion) {
  for (int version : {176, 178}) {
    FakeTwsOptions o;
    o.server_version = version;
    // The fake hands out 40 as the next id, so the two orders get 40 and 41.
    o.next_valid_id = 40;
    Connected c(o);
    EXPECT_EQ(*place(*c.broker, "buy", "LIMIT", 150.25, "gtc"), "Order 40 submitted");
    // A MARKET order sends an empty limit although 99.0 is passed.
    EXPECT_EQ(*place(*c.broker, "SELL", "MARKET", 99.0, "IOC"), "Order 41 submitted");
    // Waits until both place messages have arrived before reading them.
    ASSERT_TRUE(c.tws.wait_for(3, 2));
    auto sent = c.tws.received(3);
    // orderId, symbol, exchange, currency, action, quantity, type, limit, tif, account
    auto pick = [&](const TwsFields& f) {
      return TwsFields{f[1], f[3], f[9], f[11], f[16], f[17], f[18], f[19], f[21], f[23]};
    };
    EXPECT_EQ(pick(sent[0]), (TwsFields{"40", "AAPL", "SMART", "USD", "BUY", "100", "LMT", "150.25", "GTC", "DU111"}));
    // Sides and times in force are sent in upper case, and the account is the one chosen at
    // connect.
    EXPECT_EQ(pick(sent[1]), (TwsFields{"41", "AAPL", "SMART", "USD", "SELL", "100", "MKT", "", "IOC", "DU111"}));
    // faProfile is sent below 177 only.
    EXPECT_EQ(sent[0].size(), version < 177 ? 115u : 114u);
  }
}

TEST(IbkrPlaceOrder, RefusesBadArgumentsBeforeSendingAnything) {
  Connected c;
  struct Case {
    std::string side, type;
    std::optional<double> limit;
    std::string tif, symbol, error;
  };
  // The cases show the order of the checks: side first, then a limit for LIMIT orders, then the
  // order type (STOP_LIMIT cannot be placed), then the time in force, and last the characters of
  // the symbol. Each failure is a config error.
  for (const auto& k : std::vector<Case>{
           {"xyz", "MARKET", {}, "DAY", "AAPL", "config error: Unsupported side: xyz"},
           {"", "MARKET", {}, "DAY", "AAPL", "config error: Unsupported side: "},
           {"BUY", "LIMIT", {}, "DAY", "AAPL", "config error: Limit price required for LIMIT orders"},
           {"BUY", "STOP_LIMIT", 1.0, "DAY", "AAPL", "config error: Unsupported order type: STOP_LIMIT"},
           {"BUY", "MARKET", {}, "FOK", "AAPL", "config error: Unsupported time in force: FOK"},
           {"BUY", "MARKET", {}, "", "AAPL", "config error: Unsupported time in force: "},
           {"BUY", "MARKET", {}, "DAY", std::string("AA\0PL", 5),
            "config error: Failed to place order: symbol contains a NUL, control or non-ASCII character"}}) {
    auto r = place(*c.broker, k.side, k.type, k.limit, k.tif, k.symbol);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), k.error);
  }
  // switch_account accepts the control character; only place_order refuses it.
  ASSERT_TRUE(c.broker->switch_account("DU\x01").has_value());
  EXPECT_EQ(place(*c.broker, "BUY", "MARKET", std::nullopt, "DAY").error().text(),
            "Failed to place order: account contains a NUL, control or non-ASCII character");
  ASSERT_TRUE(c.broker->switch_account("DU111").has_value());
  // Gives any stray message time to reach the fake before checking that none did.
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(c.tws.received(3).empty());
  c.broker->disconnect();
  // After a disconnect the argument checks still come first; only valid arguments reach the
  // disconnected client.
  EXPECT_EQ(place(*c.broker, "BUY", "LIMIT", std::nullopt, "DAY").error().text(), "Limit price required for LIMIT orders");
  EXPECT_EQ(place(*c.broker, "BUY", "MARKET", std::nullopt, "DAY").error().text(), "IBKR client disconnected");
}

// Order ids are positive 32-bit numbers: past the largest one no valid id is left.
TEST(IbkrPlaceOrder, RefusesAnOrderWhenNoValidIdIsLeft) {
  FakeTwsOptions o;
  o.next_valid_id = 2147483646;
  Connected c(o);
  // Ids are taken in turn up to 2147483647, the largest 32-bit value.
  EXPECT_EQ(*place(*c.broker, "BUY", "MARKET", std::nullopt, "DAY"), "Order 2147483646 submitted");
  EXPECT_EQ(*place(*c.broker, "BUY", "MARKET", std::nullopt, "DAY"), "Order 2147483647 submitted");
  auto refused = place(*c.broker, "BUY", "MARKET", std::nullopt, "DAY");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(), "config error: Failed to place order: no valid order id is left");
  // The refused third order is never sent, so exactly two place messages arrive and the second
  // carries the last id.
  ASSERT_TRUE(c.tws.wait_for(3, 2));
  std::this_thread::sleep_for(50ms);
  auto sent = c.tws.received(3);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1][1], "2147483647");
}

TEST(IbkrCancelOrder, ReportsTheRealOutcome) {
  struct Case {
    const char* name;
    std::vector<TwsFields> answer;
    std::string result;  // "ok" or the error text
  };
  // A pending status keeps the wait going until Cancelled; the 10147, 10148 and 161 notices and a
  // 202 with a reason end it with their text as the failure; a 202 with an empty reason keeps
  // waiting for the cancelled status.
  const std::vector<Case> cases = {
      {"pending then cancelled",
       {fx::order_status(12, "PendingCancel", "0", "100", "0"), fx::order_status(12, "Cancelled", "0", "100", "0")},
       "ok"},
      {"not found", {fx::error(178, 12, 10147, "OrderId 12 that needs to be cancelled is not found.")},
       "Failed to cancel order: OrderId 12 that needs to be cancelled is not found."},
      {"not cancellable",
       {fx::error(178, 12, 10148, "OrderId 12 that needs to be cancelled cannot be cancelled, state: Filled.")},
       "Failed to cancel order: OrderId 12 that needs to be cancelled cannot be cancelled, state: Filled."},
      {"refused with a reason", {fx::error(178, 12, 202, "Order Canceled - reason:Order is already filled")},
       "Failed to cancel order: Order Canceled - reason:Order is already filled"},
      {"202 without a reason, then cancelled",
       {fx::error(178, 12, 202, "Order Canceled - reason:"), fx::order_status(12, "ApiCancelled", "0", "100", "0")},
       "ok"},
      {"not in a cancellable state",
       {fx::error(178, 12, 161, "Cancel attempted when order is not in a cancellable state.")},
       "Failed to cancel order: Cancel attempted when order is not in a cancellable state."},
      // Any other notice (a warning) leaves the wait to its bound.
      {"another notice", {fx::error(178, 12, 399, "Order Message: Warning: the order is held until the open")},
       "Cancel of order 12 not confirmed within 300 ms"},
      {"silence", {}, "Cancel of order 12 not confirmed within 300 ms"},
  };
  for (const auto& k : cases) {
    IbkrOptions options = quick_options();
    // Only cases that expect the timeout shorten the wait to 300 ms, which the error text then
    // names.
    if (k.result.starts_with("Cancel of order")) options.cancel_wait = 300ms;
    Connected c({}, options);
    c.tws.answer(4, [&](const TwsFields&) { return k.answer; });
    // "+12" is parsed as 12, so the fake's answers about order 12 match.
    auto r = c.broker->cancel_order("DU111", "+12");
    if (k.result == "ok") {
      EXPECT_EQ(r.value_or(r.error().text()), "Order 12 cancelled") << k.name;
    } else {
      ASSERT_FALSE(r.has_value()) << k.name;
      EXPECT_EQ(r.error().text(), k.result) << k.name;
    }
  }
  Connected c;
  // Bad ids are refused before anything is sent, with the text echoed as given.
  for (std::string bad : {" 12", "12.0", "abc", "", "2147483648"}) {
    EXPECT_EQ(c.broker->cancel_order("DU111", bad).error().text(), "Invalid order ID: " + bad);
  }
}

TEST(IbkrCancelOrder, ADisconnectEndsTheWait) {
  Connected c;
  // The fake never answers the cancel, so only the disconnect can end the wait.
  c.tws.answer(4, [](const TwsFields&) { return std::vector<TwsFields>{}; });
  std::thread later([&] {
    // Disconnects only after the cancel has reached the fake, so the wait has begun.
    c.tws.wait_for(4);
    c.broker->disconnect();
  });
  // The wait is far longer than the test: only the disconnect can end it with this text.
  auto r = c.broker->cancel_order("DU111", "12");
  later.join();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "IBKR client disconnected");
}

TEST(IbkrLookups, SearchAndInstrumentInfo) {
  Connected c;
  c.tws.answer(81, [](const TwsFields& req) {
    fx::SampleSpec opt{1, "AAPL", "OPT", "CBOE", "USD", {}, ""};
    fx::SampleSpec stk{265598, "AAPL", "STK", "NASDAQ", "USD", {"OPT"}, "APPLE INC"};
    return std::vector<TwsFields>{fx::symbol_samples(178, req[1], {opt, stk})};
  });
  auto hits = c.broker->search_symbol("aapl");
  ASSERT_TRUE(hits.has_value());
  ASSERT_EQ(hits->size(), 2u);
  // Hits keep the fake's order; the option sample comes first.
  EXPECT_EQ((*hits)[0].type, "Option");
  // The stock sample's description fills the hit's description.
  EXPECT_EQ((*hits)[1], (SymbolSearchHit{"265598", "AAPL", "APPLE INC", "Stock", std::nullopt, std::nullopt}));
  EXPECT_EQ(c.broker->search_symbol("a\x01").error().text(),
            "Symbol search failed: query contains a NUL, control or non-ASCII character");

  c.tws.answer(9, [](const TwsFields& req) {
    fx::DetailsSpec spec;
    spec.multiplier = "100";
    // Apart from the multiplier the fake's default details are used; the checks below read its
    // description, tick and hours.
    return std::vector<TwsFields>{fx::contract_data(178, req[2], spec), fx::contract_data_end(req[2])};
  });
  auto info = c.broker->get_instrument_info("AAPL");
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->description, "APPLE INC");
  EXPECT_EQ(info->price_increment, 0.01);
  EXPECT_EQ(info->multiplier, 100.0);
  // Trading-hours segments come back joined with "; ".
  EXPECT_EQ(info->trading_hours, "20240102:0400-20240102:2000; 20240103:0400-20240103:2000");
  // An answer with only the end marker means no contract at all.
  c.tws.answer(9, [](const TwsFields& req) { return std::vector<TwsFields>{fx::contract_data_end(req[2])}; });
  EXPECT_EQ(c.broker->get_instrument_info("ZZZ").error().text(), "No contract found for ZZZ");
}

TEST(IbkrLists, AFailedFetchIsAnErrorNotAnEmptyList) {
  IbkrOptions options = quick_options();
  // A 2 s request timeout lets the positions fetch time out quickly.
  options.client.request_timeout = 2s;
  Connected c({}, options);
  // The answer lacks the end marker, so the fetch cannot finish.
  c.tws.answer(61, [](const TwsFields&) { return std::vector<TwsFields>{fx::position("DU111", 1, "AAPL", "1", "1")}; });
  auto positions = c.broker->get_positions();
  ASSERT_FALSE(positions.has_value());
  // A fetch that never completes is reported as an error naming the bound, not as an empty list.
  EXPECT_EQ(positions.error().text(), "Failed to fetch positions: TWS did not answer within 2 s");
  // Closes the fake's side of the connection before the next fetch.
  c.tws.drop();
  auto orders = c.broker->get_orders();
  ASSERT_FALSE(orders.has_value());
  // The request meets the closed connection either as the reader's end or as a failed write.
  const std::string& why = orders.error().text();
  EXPECT_TRUE(why.starts_with("Failed to fetch open orders: connection to TWS closed") ||
              why.starts_with("Failed to fetch open orders: cannot write to TWS"))
      << why;
}

TEST(IbkrOperations, TheRestAnswerAtOnceAndDisconnectTwiceSaysSo) {
  Connected c;
  EXPECT_EQ(c.broker->name(), "ibkr");
  // Closing by position is refused with a pointer to close_symbol_position.
  EXPECT_EQ(c.broker->close_position("X", "AAPL").error().display(),
            "config error: Use close_symbol_position for AAPL instead");
  // Short locates are unsupported and reported with the HTTP error kind.
  EXPECT_EQ(c.broker->request_short_locate("AAPL", 100, "D").error().display(), "HTTP error: Short locate not supported");
  EXPECT_EQ(c.broker->accept_short_locate("1").error().display(), "HTTP error: Short locate not supported");
  EXPECT_EQ(c.broker->decline_short_locate("1").error().display(), "HTTP error: Short locate not supported");
  // Switching accounts takes any id here, even a live one, with no guard.
  EXPECT_TRUE(c.broker->switch_account("U999").has_value());
  EXPECT_EQ(c.broker->account_id(), "U999");
  EXPECT_FALSE(c.broker->lists_from_stream_only());
  // Created just before the disconnects so only their lines are captured.
  testing::CapturedLines lines;
  c.broker->disconnect();
  // The second disconnect still sets the flag but finds the client gone.
  c.broker->disconnect();
  EXPECT_EQ(lines.messages(), (std::vector<std::string>{"[ibkr] disconnect: setting shutdown flag",
                                                        "[ibkr] disconnect: client dropped, subscriptions will unblock",
                                                        "[ibkr] disconnect: setting shutdown flag",
                                                        "[ibkr] disconnect: client already gone"}));
  // Quote subscriptions and order history still succeed after the disconnect, while fetches and
  // searches fail.
  EXPECT_TRUE(c.broker->subscribe_quotes({"AAPL"}).has_value());
  EXPECT_TRUE(c.broker->request_order_history(0, 1).has_value());
  EXPECT_EQ(c.broker->get_positions().error().text(), "IBKR client disconnected");
  // search_symbol reports the disconnect as a config error.
  EXPECT_EQ(c.broker->search_symbol("A").error().display(), "config error: IBKR client disconnected");
}

}  // namespace
}  // namespace quillmar::ibkr::test
