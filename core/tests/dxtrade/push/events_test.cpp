/*
 * Checks how dispatched push messages turn into broker events, and how applying them changes
 * AppState. Each test builds a message from a type, a JSON body text and an optional account id
 * through dispatch_body. It then either converts the message with push_message_to_events or feeds
 * it to apply_push_message. The cases cover kinds that give exactly one event, list kinds that fan
 * out to one event per item in order, and kinds that filter items out. They also cover ids of any
 * JSON kind read back as text, and partial short locate updates merged into requests already held
 * in state.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dxtrade/push/events.hpp"
#include "push_support.hpp"
#include "state/app_state.hpp"

namespace quillmar::dxtrade {
namespace {

using test::dispatch_body;
using test::J;

// Dispatches and converts in one step. The account id defaults to JSON null, so kinds that carry
// an account get none unless a test passes one.
std::vector<BrokerEvent> events_of(std::string type, std::string_view body, json::Json account = nullptr) {
  return push_message_to_events(dispatch_body(std::move(type), body, std::move(account)));
}

TEST(PushEvents, AccountsAndTheirIds) {
  // Ids of any JSON kind become text: 1234567 becomes "1234567", true becomes "true" and null
  // becomes "". Fields an item lacks stay empty. An object body without currentAccount leaves the
  // current account unset.
  auto events = events_of("ACCOUNTS", R"({"availableAccounts": [
      {"id": 1234567, "accountCode": "C1", "paperMoney": true, "currency": "USD"}, {"id": true}, {"id": null},
      {"id": "A-1", "tradeAssetTypes": ["STOCK"], "cashType": "CASH"}]})");
  ASSERT_EQ(events.size(), 1u);
  const auto& e = std::get<events::Accounts>(events[0]);
  EXPECT_EQ(e.current_account, std::nullopt);
  EXPECT_EQ(e.available_accounts,
            (std::vector<Account>{{"1234567", "C1", true, std::nullopt, std::nullopt, "USD"},
                                  {"true", {}, {}, {}, {}, {}},
                                  {"", {}, {}, {}, {}, {}},
                                  {"A-1", {}, {}, "CASH", std::vector<std::string>{"STOCK"}, {}}}));

  // A bare array body is expected to give its one item as the current account, with 9.5 read as
  // "9.5", and no available accounts.
  auto current = events_of("ACCOUNTS", R"([{"id": 9.5}])");
  const auto& c = std::get<events::Accounts>(current.at(0));
  EXPECT_EQ(c.current_account, (Account{"9.5", {}, {}, {}, {}, {}}));
  EXPECT_TRUE(c.available_accounts.empty());
}

// Every case is dispatched with account "A1". Orders and Positions events carry that account,
// which is why their expected events name "A1".
TEST(PushEvents, OneEventPerMessageKinds) {
  struct Case {
    const char* type;
    const char* body;
    // In the SHORT_LOCATE_UPDATE case, status "FILLED" maps to Accepted. A createdTime of 1000
    // (milliseconds) becomes "1970-01-01T00:00:01Z". The fields marker flags only status and
    // created_at, the two fields the body set.
    BrokerEvent event;
  } cases[] = {
      {"ACCOUNT_SWITCHED", R"({"accountId": "A2"})", events::AccountSwitched{"A2"}},
      {"ORDERS", "[]", events::Orders{"A1", {}}},
      {"POSITIONS", "[]", events::Positions{"A1", {}}},
      {"INSTRUMENTS", "[]", events::Instruments{}},
      {"SHORT_LOCATE_DESTINATIONS", R"({"destinationCodes": ["D"]})", events::ShortLocateDestinations{{"D"}}},
      {"ZEMB_DEFAULT_BROKERAGE_ROUTING", R"({"defaultRoutes": {"A1": {"STOCK": "R"}}})",
       events::DefaultRoutes{RouteMap{{"A1", TextMap{{"STOCK", "R"}}}}}},
      {"USER_SETTINGS", R"({"settings": {"k": "v"}})", events::UserSettings{TextMap{{"k", "v"}}}},
      {"SHORT_LOCATE_UPDATE", R"({"id": "a", "status": "FILLED", "createdTime": 1000})",
       events::ShortLocateUpdate{ShortLocateRequest{"a", "", 0, "", ShortLocateStatus::Accepted, std::nullopt,
                                                    "1970-01-01T00:00:01Z"},
                                 events::ShortLocateFields{.status = true, .created_at = true}}},
  };
  for (const auto& c : cases) {
    auto events = events_of(c.type, c.body, "A1");
    ASSERT_EQ(events.size(), 1u) << c.type;
    // debug_string prints the event that came out, so a mismatch shows more than the variant
    // index.
    EXPECT_EQ(events[0], c.event) << c.type << ": " << debug_string(events[0]);
  }
}

TEST(PushEvents, ListsBecomeOneEventPerItemInOrder) {
  // Each QUOTE item becomes its own PriceUpdate, in list order, including items with only a
  // symbol.
  auto quotes = events_of("QUOTE", R"([{"symbol": "A", "bid": 1}, {"symbol": "B"}, {"symbol": "C"}])");
  ASSERT_EQ(quotes.size(), 3u);
  EXPECT_EQ(std::get<events::PriceUpdate>(quotes[0]).quote.symbol, "A");
  EXPECT_EQ(std::get<events::PriceUpdate>(quotes[2]).quote.symbol, "C");
  EXPECT_TRUE(events_of("TRADE", "[]").empty());
  // A SUMMARY item is expected to give no event at all.
  EXPECT_TRUE(events_of("SUMMARY", R"([{"symbol": "A", "dayHigh": 5}])").empty());

  // Numeric orderIds become text ids. A full order message leaves carried unset, unlike the
  // partial SHORT_LOCATE_UPDATE above.
  auto locates = events_of("SHORT_LOCATE_ORDER", R"([{"orderId": 1, "createdTime": 1000}, {"orderId": 2, "createdTime": 1000}])");
  ASSERT_EQ(locates.size(), 2u);
  const auto& first = std::get<events::ShortLocateUpdate>(locates[0]);
  EXPECT_EQ(first.request.id, "1");
  EXPECT_EQ(first.carried, std::nullopt);
  EXPECT_EQ(std::get<events::ShortLocateUpdate>(locates[1]).request.id, "2");
  EXPECT_TRUE(events_of("SHORT_LOCATE_ORDER", "[]").empty());

  // Holds the stderr sink for the rest of this test, so any diagnostic lines the conversion writes
  // are collected instead of printed.
  test::CapturedLines lines;
  auto rejections = events_of("MESSAGE", R"([
      {"messageCategory": "TRADE_LOG", "parametersTO": {"orderStatus": "REJECTED", "rejectReason": "r1", "orderCode": "C1", "symbol": "S"}},
      {"messageCategory": "TRADE_LOG", "parametersTO": {"orderStatus": "REJECTED", "rejectReason": "r2"}}])");
  // A rejection without orderCode or symbol still gives an event, with those fields as empty
  // strings.
  EXPECT_EQ(rejections, (std::vector<BrokerEvent>{events::OrderRejection{"C1", "S", "r1"},
                                                  events::OrderRejection{"", "", "r2"}}));

  // An unknown type gives no events even with a non-empty body.
  EXPECT_TRUE(events_of("NOPE", "[1]").empty());
}

TEST(PushEvents, LadderBooksOfTheOrderModelOnly) {
  // Levels may be objects or bare [price, size] arrays. A venue without a size reads as 0. Of the
  // three books, only the first gives an event.
  auto events = events_of("LADDER", R"([
      {"orderBookSymbol": {"symbol": "X", "modelFilter": "ORDER"},
       "bids": [{"price": 10.5, "size": 3, "marketMakerTOs": [{"exchangeCode": "Q", "size": 1}, {"exchangeCode": "N"}]},
                {"price": 10.4, "size": 1}],
       "asks": [[10.6, 7]]},
      {"orderBookSymbol": {"symbol": "X", "modelFilter": "COMPOSITE_REGIONAL"}, "bids": [[1, 1]]},
      {"orderBookSymbol": {"symbol": "Y", "modelFilter": "order"}}])");
  EXPECT_EQ(events, (std::vector<BrokerEvent>{events::DepthUpdate{
                        "X",
                        {DepthLevel{10.5, 3, {DepthVenue{"Q", 1}, DepthVenue{"N", 0}}}, DepthLevel{10.4, 1, {}}},
                        {DepthLevel{10.6, 7, {}}}}}));
}

TEST(PushEvents, TimeAndSalesSymbolBySymbol) {
  // Trade rows may be arrays of [time, exchange, price, size, ...] or objects. A null or absent
  // exchange reads as "", and a fifth array element plays no part. The empty list for B gives no
  // events, so later symbols follow straight on.
  auto events = events_of("TIME_AND_SALE", R"([
      {"symbol": "A", "list": [[1, "Q", 10, 100], [2, null, 11, 5.5, "T"], {"time": 3, "price": 12, "size": 1}]},
      {"symbol": "B", "list": []},
      {"symbol": "C", "list": [[4, "N", 1.5, 2]]}])");
  EXPECT_EQ(events, (std::vector<BrokerEvent>{events::Trade{"A", 1, 10.0, 100.0, "Q"}, events::Trade{"A", 2, 11.0, 5.5, ""},
                                              events::Trade{"A", 3, 12.0, 1.0, ""}, events::Trade{"C", 4, 1.5, 2.0, "N"}}));
}

TEST(PushEvents, ApplyAccountsThenOrdersLeavesOrdersOnTheCurrentAccount) {
  AppState state;
  // The numeric id 77 becomes the current account id "77", and the later ORDERS message for
  // account 77 is stored under that text.
  apply_push_message(state, dispatch_body("ACCOUNTS", R"({"currentAccount": {"id": 77}, "availableAccounts": [{"id": 77}]})"));
  ASSERT_EQ(state.current_account_id(), "77");
  apply_push_message(state, dispatch_body("ORDERS", R"([{"orderId": "1", "quantity": 5}])", 77));
  ASSERT_EQ(state.orders.size(), 1u);
  EXPECT_EQ(state.orders[0].order_id, "1");
  EXPECT_EQ(state.orders[0].account, "77");
  // The order body has no side, and the stored order reads "BUY".
  EXPECT_EQ(state.orders[0].side, "BUY");

  // AppState is compared whole, so an unknown message must leave every part of state unchanged.
  AppState before = state;
  apply_push_message(state, dispatch_body("UNKNOWN", R"({"x": 1})"));
  EXPECT_EQ(state, before);
}

TEST(PushEvents, PartialShortLocateUpdateKeepsWhatItDoesNotCarry) {
  AppState state;
  // createdTime 1999 ms comes out as "1970-01-01T00:00:01Z": the milliseconds below a second are
  // dropped.
  apply_push_message(state, dispatch_body("SHORT_LOCATE_ORDER", R"([{"orderId": 42, "state": "LOCATE_OFFER_RECEIVED",
      "symbol": "XYZ", "requestedQuantity": 100, "offerQuantity": 100, "offerPrice": 0.05, "totalPrice": 5.0,
      "provider": "P1", "createdTime": 1999}])"));
  // The status message carries only the id and status, so the symbol, quantities, provider, quote
  // and time from the first message must survive the merge.
  apply_push_message(state, dispatch_body("SHORT_LOCATE_STATUS", R"({"id": "42", "status": "ACCEPTED"})"));
  ASSERT_EQ(state.short_locate_requests.size(), 1u);
  EXPECT_EQ(state.short_locate_requests[0],
            (ShortLocateRequest{"42", "XYZ", 100, "P1", ShortLocateStatus::Accepted, ShortLocateQuote{100, 0.05, 5.0, ""},
                                "1970-01-01T00:00:01Z"}));

  // A request not yet known takes the defaults for what the update leaves out.
  apply_push_message(state, dispatch_body("SHORT_LOCATE_QUOTE", R"({"requestId": "r1", "availableQuantity": 200,
      "rate": 0.02, "createdTime": 0})"));
  // A quote for the unknown id "r1" appends a second request rather than touching request 42.
  ASSERT_EQ(state.short_locate_requests.size(), 2u);
  // The expected total price 4.0 is derived from availableQuantity times rate: 200 × 0.02.
  EXPECT_EQ(state.short_locate_requests[1],
            (ShortLocateRequest{"r1", "", 0, "", ShortLocateStatus::Pending, ShortLocateQuote{200, 0.02, 4.0, ""},
                                "1970-01-01T00:00:00Z"}));
}

}  // namespace
}  // namespace quillmar::dxtrade
