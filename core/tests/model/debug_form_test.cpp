/*
 * Checks the debug text forms. Records print as Name { field: value, ... } and optional fields as
 * None or Some(...). Strings are quoted with escapes, doubles keep ".0", Json values sort their
 * keys, and enum values print their bare names. Events printed with debug_string use a unit form
 * (Heartbeat), a tuple form (Instruments([])) or a record form, depending on the event.
 */
#include <string>

#include <gtest/gtest.h>

#include "model/broker_event.hpp"
#include "model/debug_format.hpp"

namespace quillmar {
namespace {

TEST(DebugForm, Records) {
  Account a;
  a.id = "A\"1";
  a.paper_money = true;
  // The quote inside the id is escaped, and an optional list prints as Some([...]).
  a.trade_asset_types = std::vector<std::string>{"STOCK"};
  EXPECT_EQ(debug::str(a),
            "Account { id: \"A\\\"1\", account_code: None, paper_money: Some(true), cash_type: None, "
            "trade_asset_types: Some([\"STOCK\"]), currency: None }");

  Position p;
  p.position_key = PositionKey{"4711", std::nullopt};
  p.quantity = 10;
  p.time = 42;
  // The Json value prints with its keys sorted; quantity prints as 10.0 because it is a double,
  // while time stays 42.
  p.take_profit = Json::parse(R"({"b":1,"a":2})");
  EXPECT_EQ(debug::str(p),
            "Position { uid: None, account_id: None, position_key: Some(PositionKey { instrument_id: Some(\"4711\"), "
            "position_code: None }), quantity: Some(10.0), cost: None, cost_basis: None, open_cost: None, "
            "margin_rate: None, time: Some(42), modified_time: None, user_login: None, "
            "take_profit: Some({\"a\":2,\"b\":1}), stop_loss: None, symbol: None }");

  // Fields that are not optional print without Some, so empty strings appear as "", and the enum
  // status prints as Declined.
  ShortLocateRequest r;
  r.id = "L1";
  r.requested_quantity = 5;
  r.status = ShortLocateStatus::Declined;
  r.quote = ShortLocateQuote{5, 0.5, 2.5, "x"};
  EXPECT_EQ(debug::str(r),
            "ShortLocateRequest { id: \"L1\", symbol: \"\", requested_quantity: 5, destination: \"\", "
            "status: Declined, quote: Some(ShortLocateQuote { available_quantity: 5, rate_per_share: 0.5, "
            "total_cost: 2.5, expires_at: \"x\" }), created_at: \"\" }");

  Order o;
  o.legs = std::vector<OrderLeg>{OrderLeg{}};
  o.created_time = 7;
  std::string text = debug::str(o);
  // rfind(prefix, 0) == 0 tests that the text starts with the prefix; only the start and two
  // pieces of the long Order text are checked.
  EXPECT_EQ(text.rfind("Order { account: None, order_id: None, ", 0), 0u) << text;
  EXPECT_NE(text.find("legs: Some([OrderLeg { instrument: None, position_effect: None, price: None, leg_ratio: None, "
                      "quantity: None, filled_quantity: None, remaining_quantity: None, average_price: None }]), "),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("time_in_force: None, instruments: None, created_time: Some(7), modified_time: None, "
                      "last_fill_time: None }"),
            std::string::npos)
      << text;
}

// Depth levels and venues print as tuples, maps as {"key": value}, and an empty metrics record
// lists every field as None.
TEST(DebugForm, Events) {
  struct Case {
    BrokerEvent event;
    const char* text;
  } cases[] = {
      {events::Orders{"A1", {}}, "Orders { account_id: \"A1\", orders: [] }"},
      {events::Heartbeat{}, "Heartbeat"},
      {events::AccountSwitched{"A\n2"}, "AccountSwitched { account_id: \"A\\n2\" }"},
      {events::Accounts{std::nullopt, {}}, "Accounts { current_account: None, available_accounts: [] }"},
      {events::ShortLocateDestinations{{"D1", "D2"}}, "ShortLocateDestinations([\"D1\", \"D2\"])"},
      {events::PriceUpdate{PriceQuote{"AAPL", 1.0, std::nullopt, std::nullopt, 5, std::nullopt}},
       "PriceUpdate(PriceQuote { symbol: \"AAPL\", bid: Some(1.0), ask: None, last: None, timestamp: Some(5), "
       "volume: None })"},
      {events::Instruments{}, "Instruments([])"},
      {events::OrderRejection{"C", "S", "R"}, "OrderRejection { order_code: \"C\", symbol: \"S\", reason: \"R\" }"},
      {events::DepthUpdate{"AAPL", {DepthLevel{1.5, 100, {DepthVenue{"NSDQ", 60}, DepthVenue{"ARCA", 40}}}}, {}},
       "DepthUpdate { symbol: \"AAPL\", bids: [(1.5, 100, [(\"NSDQ\", 60), (\"ARCA\", 40)])], asks: [] }"},
      {events::Trade{"AAPL", -5, 2.0, 0.5, "Q"},
       "Trade { symbol: \"AAPL\", time_ms: -5, price: 2.0, size: 0.5, exchange: \"Q\" }"},
      {events::DefaultRoutes{RouteMap{{"A1", TextMap{{"STOCK", "R"}}}}}, "DefaultRoutes({\"A1\": {\"STOCK\": \"R\"}})"},
      {events::UserSettings{}, "UserSettings({})"},
      {events::AccountMetrics{"A1", AccountMetrics{}},
       "AccountMetrics { account_id: \"A1\", metrics: AccountMetrics { available_funds: None, open_pl: None, "
       "equity: None, initial_margin: None, maintenance_margin: None, net_liquidation: None, "
       "cash_without_loan: None, stock_buying_power: None, settled_funds: None, day_closed_pl: None, "
       "day_net_pl: None, day_open_pl: None } }"},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_string(c.event), c.text);

  ShortLocateRequest r;
  r.id = "L1";
  // Only the start of the text and its closing parenthesis are checked.
  std::string text = debug_string(events::ShortLocateUpdate{r, std::nullopt});
  EXPECT_EQ(text.rfind("ShortLocateUpdate(ShortLocateRequest { id: \"L1\", ", 0), 0u) << text;
  EXPECT_EQ(text.back(), ')');

  Instrument i;
  i.precision = 2;
  text = debug_string(events::Instruments{{i}});
  // An Instruments event shows nested Instrument records with their optional fields.
  EXPECT_NE(text.find("precision: Some(2), pips_size: None"), std::string::npos) << text;
  EXPECT_NE(text.find("additional_fields: None }])"), std::string::npos) << text;
}

}  // namespace
}  // namespace quillmar
