/*
 * Checks the pure conversions between TWS data and the adapter's types: order statuses, open
 * orders, positions, accounts, search hits and instruments, plus the parsing of order ids, sides
 * and times in force and the hint added to connect failures. No connection is made; each test
 * fills tws structs by hand and compares the mapped fields, mostly over tables of cases.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ibkr/fetch.hpp"
#include "ibkr/mappings.hpp"

namespace quillmar::ibkr {
namespace {

TEST(IbkrMappings, StatusesMapAndUnknownOnesPassThrough) {
  std::vector<std::pair<std::string, std::string>> cases = {
      {"ApiPending", "PENDING"},  {"PendingSubmit", "PENDING"}, {"PreSubmitted", "PENDING"},
      {"Submitted", "WORKING"},   {"Filled", "FILLED"},         {"Cancelled", "CANCELLED"},
      {"ApiCancelled", "CANCELLED"}, {"Inactive", "REJECTED"},  {"PendingCancel", "PendingCancel"},
      {"filled", "filled"}};
  // Matching is case-sensitive: "filled" and any status outside the table come back unchanged.
  for (const auto& [in, out] : cases) EXPECT_EQ(map_ibkr_status(in), out) << in;
}

TEST(IbkrMappings, OpenOrdersBecomeOrders) {
  tws::OpenOrder open;
  open.order_id = 12;
  open.contract.symbol = "AAPL";
  open.action = "SSHORT";
  open.total_quantity = 100;
  open.order_type = "STP LMT";
  open.limit_price = 10.5;
  open.tif = "FOK";
  open.account = "DU2";
  open.status = "PreSubmitted";
  // Without an OrderStatus the status comes from the open order itself, and no filled quantity is
  // known.
  Order o = order_from_ibkr(open, std::nullopt);
  EXPECT_EQ(o.order_id, "12");
  // The chain id is the order id itself.
  EXPECT_EQ(o.order_chain_id, "12");
  // A short sale maps to plain SELL.
  EXPECT_EQ(o.side, "SELL");
  EXPECT_EQ(o.order_type, "STOP_LIMIT");
  // FOK has no counterpart here and becomes DAY, in both tif and time_in_force.
  EXPECT_EQ(o.tif, "DAY");
  EXPECT_EQ(o.time_in_force, "DAY");
  EXPECT_EQ(o.status, "PENDING");
  EXPECT_EQ(o.account, "DU2");
  EXPECT_EQ(o.limit_price, 10.5);
  EXPECT_EQ(o.filled_quantity, std::nullopt);

  tws::OrderStatus status;
  status.status = "Filled";
  status.filled = 0;
  status.remaining = 100;
  status.avg_fill_price = 0;
  // The OrderStatus overrides the open order's status and supplies the quantities.
  o = order_from_ibkr(open, status);
  EXPECT_EQ(o.status, "FILLED");
  EXPECT_EQ(o.filled_quantity, 0.0);
  EXPECT_EQ(o.remaining_quantity, 100.0);
  EXPECT_EQ(o.average_price, std::nullopt);  // an average of 0 is no average

  struct TypeCase {
    std::string tws, ours;
  };
  // TRAIL passes through under its own name.
  for (const auto& c : std::vector<TypeCase>{{"MKT", "MARKET"}, {"LMT", "LIMIT"}, {"STP", "STOP"}, {"TRAIL", "TRAIL"}}) {
    open.order_type = c.tws;
    EXPECT_EQ(order_from_ibkr(open, std::nullopt).order_type, c.ours);
  }
  for (const auto& [tif, ours] : std::vector<std::pair<std::string, std::string>>{
           {"GTC", "GTC"}, {"IOC", "IOC"}, {"GTD", "GTD"}, {"OPG", "DAY"}, {"DAY", "DAY"}}) {
    open.tif = tif;
    EXPECT_EQ(order_from_ibkr(open, std::nullopt).tif, ours);
  }
  open.action = "BUY";
  EXPECT_EQ(order_from_ibkr(open, std::nullopt).side, "BUY");
}

// TWS sends a limit price of 0 with orders that have none (market and stop orders).
TEST(IbkrMappings, AZeroLimitPriceIsNoLimitPrice) {
  struct Case {
    std::string type;
    std::optional<double> tws, ours;
  };
  // A missing limit price stays missing, and any nonzero limit is kept whatever the type.
  for (const auto& c : std::vector<Case>{{"MKT", 0.0, std::nullopt},
                                         {"STP", 0.0, std::nullopt},
                                         {"MKT", std::nullopt, std::nullopt},
                                         {"LMT", 150.25, 150.25},
                                         {"STP LMT", 10.5, 10.5}}) {
    tws::OpenOrder open;
    open.order_type = c.type;
    open.limit_price = c.tws;
    EXPECT_EQ(order_from_ibkr(open, std::nullopt).limit_price, c.ours) << c.type;
  }
}

TEST(IbkrMappings, PositionsAndAccounts) {
  tws::PositionRow row;
  row.account = "DU1";
  row.contract.con_id = 265598;
  row.contract.symbol = "AAPL";
  row.position = -100;
  row.avg_cost = 12.5;
  Position p = position_from_ibkr(row);
  // The uid joins account and contract id with a dash.
  EXPECT_EQ(p.uid, "DU1-265598");
  EXPECT_EQ(p.position_key, (PositionKey{"265598", "AAPL"}));
  EXPECT_EQ(p.quantity, -100);
  // cost is the absolute quantity times the average cost: 100 × 12.5 = 1250, positive although the
  // position is short.
  EXPECT_EQ(p.cost, 1250);
  EXPECT_EQ(p.cost_basis, 12.5);

  for (const auto& [code, paper] : std::vector<std::pair<std::string, bool>>{
           {"DU123", true}, {"DU", true}, {"U123", false}, {"D", false}, {"du123", false}}) {
    Account a = account_from_ibkr(code);
    EXPECT_EQ(a.paper_money, paper) << code;
    EXPECT_EQ(a.currency, "USD");
    EXPECT_EQ(a.account_code, code);
  }
}

TEST(IbkrMappings, SearchHitsAndInstruments) {
  EXPECT_EQ(security_kind_name("OPT"), "Option");
  EXPECT_EQ(security_kind_name("CASH"), "ForexPair");
  // An unknown security type is shown quoted inside Other(...).
  EXPECT_EQ(security_kind_name("XYZ"), "Other(\"XYZ\")");
  tws::ContractDescription d;
  d.contract.con_id = 5;
  d.contract.symbol = "AAPL";
  d.contract.sec_type = "STK";
  d.contract.primary_exchange = "NASDAQ";
  SymbolSearchHit hit = symbol_hit(d);
  // A contract with no description leaves the hit's description unset; STK maps to Stock.
  EXPECT_EQ(hit, (SymbolSearchHit{"5", "AAPL", std::nullopt, "Stock", std::nullopt, std::nullopt}));

  tws::ContractDetails details;
  details.contract.con_id = 5;
  details.contract.symbol = "ES";
  details.contract.sec_type = "FUT";
  details.contract.currency = "USD";
  details.long_name = "E-mini S&P 500";
  // A min tick of 0 means no price increment.
  details.min_tick = 0;
  details.contract.multiplier = "50";
  details.trading_hours = "A;B";
  Instrument i = instrument_from_details(details);
  EXPECT_EQ(i.description, "E-mini S&P 500");
  EXPECT_EQ(i.instrument_type, "Future");
  EXPECT_EQ(i.price_increment, std::nullopt);
  EXPECT_EQ(i.multiplier, 50.0);
  // Trading-hours segments are rejoined with "; ", and an empty string gives no hours at all.
  EXPECT_EQ(i.trading_hours, "A; B");
  details.min_tick = 0.25;
  details.contract.multiplier = "";
  details.trading_hours = "";
  i = instrument_from_details(details);
  EXPECT_EQ(i.price_increment, 0.25);
  EXPECT_EQ(i.multiplier, std::nullopt);
  EXPECT_EQ(i.trading_hours, std::nullopt);
}

TEST(IbkrMappings, ArgumentsTheAdapterAccepts) {
  // Ids must be plain decimal integers with an optional sign that fit in 32 bits: leading zeros
  // are fine, but spaces, decimals, a bare sign or anything past 2147483647 is refused.
  for (const auto& [text, id] : std::vector<std::pair<std::string, std::optional<int32_t>>>{
           {"12", 12}, {"+12", 12}, {"-3", -3}, {"007", 7}, {"2147483647", 2147483647},
           {" 12", std::nullopt}, {"12.0", std::nullopt}, {"abc", std::nullopt}, {"", std::nullopt},
           {"+", std::nullopt}, {"2147483648", std::nullopt}, {"99999999999999999999", std::nullopt}}) {
    EXPECT_EQ(parse_order_id(text), id) << text;
  }
  // Sides are matched without regard to case and returned in upper case.
  EXPECT_EQ(order_action("buy"), "BUY");
  EXPECT_EQ(order_action("Sell"), "SELL");
  EXPECT_EQ(order_action("xyz"), std::nullopt);
  EXPECT_EQ(order_action(""), std::nullopt);
  EXPECT_EQ(order_tif("gtc"), "GTC");
  EXPECT_EQ(order_tif("Ioc"), "IOC");
  // Only some times in force can be sent: GTD is refused here although it is mapped when read
  // back.
  EXPECT_EQ(order_tif("GTD"), std::nullopt);
  EXPECT_EQ(order_tif(""), std::nullopt);
  // Pins the size of the tag list, so any change to it shows here.
  EXPECT_EQ(account_summary_tags().size(), 486u);
}

TEST(IbkrMappings, ConnectHints) {
  const std::string rejected =
      " \u2014 TWS/Gateway may have rejected the connection (duplicate client_id, or handshake failed). Check that TWS "
      "is running and API connections are enabled.";
  const std::string refused = " \u2014 is TWS/Gateway running and accepting API connections?";
  // The phrases are matched case-sensitively, so "Connection Reset" gets no hint. The third case
  // holds both a reset and a "No connection" phrase and gets the rejected hint, so the reset check
  // comes first.
  for (const auto& [text, hint] : std::vector<std::pair<std::string, std::string>>{
           {"failed to fill whole buffer", rejected},
           {"connection reset by TWS during start-up", rejected},
           {"No connection could be made; connection reset", rejected},
           {"cannot connect to 127.0.0.1:1: Connection refused", refused},
           {"No connection could be made", refused},
           {"Connection Reset", ""},
           {"timed out", ""}}) {
    EXPECT_EQ(connect_hint(text), hint) << text;
  }
}

}  // namespace
}  // namespace quillmar::ibkr
