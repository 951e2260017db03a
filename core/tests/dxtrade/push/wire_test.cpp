/*
 * Tests the readers that turn push-channel JSON bodies into wire structs: which inputs each reader
 * accepts, and which field values it keeps. Each reader takes a json::Json built from text by
 * test::J and returns a result whose truth tells success. The table test wraps every reader with
 * reads so readers of different result types share one case list. The value tests then show that a
 * body may be an object keyed by field name or an array giving fields by position, that left-out
 * fields take empty or default values, and that nested lists and maps are read element by element.
 */
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "dxtrade/push/market_wire.hpp"
#include "dxtrade/push/wire.hpp"
#include "push_support.hpp"

namespace quillmar::dxtrade {
namespace {

using test::J;

// Hides the reader's result type. The returned function keeps only whether the reader produced a
// value, so readers returning different structs fit one std::function column of the case table.
template <class F>
std::function<bool(const json::Json&)> reads(F reader) {
  // The reader is captured by value, so the function stays usable after reads returns.
  return [reader](const json::Json& v) { return reader(v).has_value(); };
}

// Which bodies read and which do not, per reader.
TEST(PushWire, WhichBodiesRead) {
  // The rows show the rules the readers keep. A positional array longer than the struct fails: 6
  // account fields read, 7 do not, and 15 locate-order fields read, 16 do not. Integer fields
  // refuse 5.0 and 5e0, and refuse 9223372036854775808, one past the largest int64. Numbers
  // written as strings fail ("paperMoney": "true", "bid": "1.5"). An empty array may mean "all
  // fields absent" ([[]] for quotes, [] for locate update) or may fail, depending on the reader.
  struct Case {
    // Used only to name the failing row in the test output.
    const char* reader_name;
    std::function<bool(const json::Json&)> reader;
    // JSON source text, parsed by J before the reader sees it.
    const char* text;
    // True when the reader must produce a value, false when it must fail.
    bool ok;
  } cases[] = {
      {"accounts", reads(read_accounts_body), R"({"availableAccounts": [], "extra": 5})", true},
      {"accounts", reads(read_accounts_body), R"({})", true},
      {"accounts", reads(read_accounts_body), R"({"availableAccounts": null})", false},
      {"accounts", reads(read_accounts_body), R"([null])", true},
      {"accounts", reads(read_accounts_body), R"([])", false},
      {"accounts", reads(read_accounts_body), R"([null, [], 1])", false},
      {"accounts", reads(read_accounts_body), R"({"availableAccounts": [{"id": 1}, {"accountCode": "X"}]})", false},
      {"accounts", reads(read_accounts_body), R"({"currentAccount": {"id": 7, "paperMoney": "true"}})", false},
      {"accounts", reads(read_accounts_body), R"(null)", false},
      {"account", reads(read_dxtrade_account), R"({"id": null})", true},
      {"account", reads(read_dxtrade_account), R"({"accountCode": "X"})", false},
      {"account", reads(read_dxtrade_account), R"([1, "C", true, "CASH", ["STOCK"], "USD"])", true},
      {"account", reads(read_dxtrade_account), R"([1, "C", true, "CASH", ["STOCK"], "USD", 0])", false},
      {"account", reads(read_dxtrade_account), R"({"id": 1, "tradeAssetTypes": ["A", 1]})", false},
      {"metrics", reads(read_account_metrics_body), R"([])", true},
      {"metrics", reads(read_account_metrics_body), R"({"allMetrics": null})", true},
      {"metrics", reads(read_account_metrics_body), R"("x")", false},
      {"destinations", reads(read_short_locate_destinations_body), R"({})", true},
      {"destinations", reads(read_short_locate_destinations_body), R"({"destinationCodes": ["A", 1]})", false},
      {"destinations", reads(read_short_locate_destinations_body), R"({"destinationCodes": null})", false},
      {"locate orders", reads(read_short_locate_order_list), R"([{"orderId": 5}, {"symbol": "X"}])", false},
      {"locate orders", reads(read_short_locate_order_list), R"({"orderId": 5})", false},
      {"locate orders", reads(read_short_locate_order_list), R"(null)", false},
      {"locate order", reads(read_short_locate_order_wire), R"({"orderId": 5, "offerPrice": null})", false},
      {"locate order", reads(read_short_locate_order_wire), R"({"orderId": 5.0})", false},
      {"locate order", reads(read_short_locate_order_wire), R"({"orderId": 5e0})", false},
      {"locate order", reads(read_short_locate_order_wire), R"({"orderId": -5})", true},
      {"locate order", reads(read_short_locate_order_wire), R"({"orderId": 9223372036854775808})", false},
      {"locate order", reads(read_short_locate_order_wire), R"({"orderId": 1, "accountId": 5})", false},
      {"locate order", reads(read_short_locate_order_wire), R"([])", false},
      {"locate order", reads(read_short_locate_order_wire),
       R"([1, "a", "c", 0, "s", "X", 1, 1, 1, 1.0, 1.0, 1.0, "P", 0, null])", true},
      {"locate order", reads(read_short_locate_order_wire),
       R"([1, "a", "c", 0, "s", "X", 1, 1, 1, 1.0, 1.0, 1.0, "P", 0, null, 0])", false},
      {"locate update", reads(read_short_locate_update_body), R"({})", true},
      {"locate update", reads(read_short_locate_update_body), R"([])", true},
      {"locate update", reads(read_short_locate_update_body), R"({"requestedQuantity": "100"})", false},
      {"locate update", reads(read_short_locate_update_body), R"({"rate": "0.1"})", false},
      {"settings", reads(read_user_settings_body), R"({"settings": {"k": "v"}})", true},
      {"settings", reads(read_user_settings_body), R"({"settings": {"k": 1}})", false},
      {"settings", reads(read_user_settings_body), R"({})", false},
      {"settings", reads(read_user_settings_body), R"([])", false},
      {"routes", reads(read_default_routes_body), R"({"defaultRoutes": {"X": {"STOCK": "SMART"}}})", true},
      {"routes", reads(read_default_routes_body), R"({"defaultRoutes": {"X": "SMART"}})", false},
      {"routes", reads(read_default_routes_body), R"(5)", false},
      {"quotes", reads(read_quote_list), R"([{"symbol": "X", "bid": "1.5"}])", false},
      {"quotes", reads(read_quote_list), R"({"symbol": "X"})", false},
      {"quotes", reads(read_quote_list), R"([["X", 1.5, 1.6, 1.7, 5, 0]])", false},
      {"quotes", reads(read_quote_list), R"([[]])", true},
      {"trades", reads(read_trade_list), R"([{"symbol": "X", "time": 5.0}])", false},
      {"trades", reads(read_trade_list), R"([["X", 1, 2, 3, 4, 5]])", true},
      {"ladder", reads(read_ladder_list), R"([{"orderBookSymbol": {"symbol": "X"}}])", false},
      {"ladder", reads(read_ladder_list), R"([{"bids": []}])", false},
      {"ladder", reads(read_ladder_list), R"([{"orderBookSymbol": ["X", "ORDER"], "bids": null}])", false},
      {"ladder", reads(read_ladder_list), R"([[["X", "ORDER"], [], [], 1]])", false},
      {"ladder level", reads(read_ladder_level_wire), R"({"price": 10.5})", false},
      {"ladder level", reads(read_ladder_level_wire), R"({"price": 10.5, "size": 3.0})", false},
      {"ladder level", reads(read_ladder_level_wire), R"({"price": 10.5, "size": 3, "marketMakerTOs": [{"size": 1}]})",
       false},
      {"time and sale", reads(read_time_and_sale_list), R"([{"list": []}])", false},
      {"time and sale", reads(read_time_and_sale_list), R"([{"symbol": "X", "list": null}])", false},
      {"time and sale entry", reads(read_time_and_sale_entry_wire), R"([1, null, 2])", false},
      {"time and sale entry", reads(read_time_and_sale_entry_wire), R"({"time": 1, "price": 2, "size": null})", false},
      {"time and sale entry", reads(read_time_and_sale_entry_wire), R"([1, null, 2, 3, "T", 0])", false},
  };
  // A failing row prints its reader name and input text, so one loop can cover every case.
  for (const auto& c : cases) EXPECT_EQ(c.reader(J(c.text)), c.ok) << c.reader_name << ": " << c.text;
}

TEST(PushWire, AccountsKeepTheirValues) {
  // The body has a current account whose id is null, a full account object, and an account given
  // as a one-element array.
  auto body = read_accounts_body(J(R"({"currentAccount": {"id": null},
      "availableAccounts": [{"id": 1234567, "accountCode": "C1", "paperMoney": false, "cashType": "MARGIN",
                             "tradeAssetTypes": ["STOCK", "OPTION"], "currency": "USD"}, ["A2"]]})"));
  // On failure the reader's error message is shown instead of a bare false.
  ASSERT_TRUE(body) << body.error().message;
  ASSERT_TRUE(body->current_account);
  // A null id does not make current_account absent; the id is kept as a JSON value that is null.
  EXPECT_TRUE(body->current_account->id.is_null());
  ASSERT_EQ(body->available_accounts.size(), 2u);
  // The id stays a JSON value, so the number 1234567 compares equal to J("1234567"), not to a
  // string.
  EXPECT_EQ(body->available_accounts[0],
            (DxTradeAccount{J("1234567"), "C1", false, "MARGIN", std::vector<std::string>{"STOCK", "OPTION"}, "USD"}));
  // The array ["A2"] fills only the first position, the id, which holds the JSON string "A2".
  // Every later field stays empty.
  EXPECT_EQ(body->available_accounts[1], (DxTradeAccount{J(R"("A2")"), {}, {}, {}, {}, {}}));
}

// The object form and the one-element array form must give the same struct. That struct is a
// default ShortLocateOrderWire with only order_id set to 5.
TEST(PushWire, ShortLocateOrderDefaultsAndArrayForm) {
  auto object = read_short_locate_order_wire(J(R"({"orderId": 5})"));
  auto array = read_short_locate_order_wire(J(R"([5])"));
  ASSERT_TRUE(object && array);
  ShortLocateOrderWire expected;
  expected.order_id = 5;
  EXPECT_EQ(*object, expected);
  EXPECT_EQ(*array, expected);
  // The JSON reader takes the integer -0 as 0, so such an order reads.
  auto minus_zero = read_short_locate_order_wire(J(R"({"orderId": -0})"));
  ASSERT_TRUE(minus_zero);
  EXPECT_EQ(minus_zero->order_id, 0);
}

// Routes nest two levels: account to asset type to route.
TEST(PushWire, RoutesAndSettingsMaps) {
  auto routes = read_default_routes_body(J(R"({"defaultRoutes": {"A1": {"STOCK": "SMART", "OPTION": "OPT"}}})"));
  ASSERT_TRUE(routes);
  EXPECT_EQ(routes->default_routes, (RouteMap{{"A1", TextMap{{"STOCK", "SMART"}, {"OPTION", "OPT"}}}}));
  // Settings also read from an array wrapping the map. An empty key and an empty value are both
  // kept as entries.
  auto settings = read_user_settings_body(J(R"([{"k": "v", "": ""}])"));
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->settings, (TextMap{{"k", "v"}, {"", ""}}));
}

TEST(PushMarketWire, QuotesAndTradesByKeyAndPosition) {
  // Three quotes: an object with symbol and bid, an object with only an integer bid, and an array
  // giving the first three fields by position.
  auto q = read_quote_list(J(R"([{"symbol": "X", "bid": 1.5}, {"bid": 1}, ["X", 1.5, 1.6]])"));
  ASSERT_TRUE(q);
  ASSERT_EQ(q->size(), 3u);
  EXPECT_EQ((*q)[0], (QuoteWire{"X", 1.5, {}, {}, {}}));
  // The integer bid 1 reads as the double 1.0, and the absent symbol stays empty.
  EXPECT_EQ((*q)[1], (QuoteWire{{}, 1.0, {}, {}, {}}));
  EXPECT_EQ((*q)[2], (QuoteWire{"X", 1.5, 1.6, {}, {}}));
  // last is written as the integer 10 and read as 10.0. volume, time and lastDirection keep their
  // integer values, and the field not given stays empty.
  auto t = read_trade_list(J(R"([{"symbol": "X", "last": 10, "volume": 300, "time": 7, "lastDirection": -1}])"));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->at(0), (TradeWire{"X", 10.0, 300, {}, 7, -1}));
}

TEST(PushMarketWire, LadderBooksLevelsAndExchanges) {
  // The first book omits bids and asks. The second gives orderBookSymbol as a two-element array, a
  // bid level as an array and an ask level as an object.
  auto books = read_ladder_list(J(R"([
      {"orderBookSymbol": {"symbol": "X", "modelFilter": "ORDER"}},
      {"orderBookSymbol": ["Y", "COMPOSITE_REGIONAL"], "bids": [[10.5, 3, [["Q"]]]],
       "asks": [{"price": 11, "size": 2, "marketMakerTOs": [{"exchangeCode": "N", "size": 2}]}]}])"));
  ASSERT_TRUE(books) << books.error().message;
  ASSERT_EQ(books->size(), 2u);
  // Missing bids and asks read as empty lists.
  EXPECT_EQ((*books)[0], (LadderBookWire{{"X", "ORDER"}, {}, {}}));
  // The exchange entry ["Q"] has no size and gets 0. The integer price 11 reads as 11.0.
  EXPECT_EQ((*books)[1], (LadderBookWire{{"Y", "COMPOSITE_REGIONAL"},
                                         {LadderLevelWire{10.5, 3, {LadderExchangeWire{"Q", 0}}}},
                                         {LadderLevelWire{11.0, 2, {LadderExchangeWire{"N", 2}}}}}));
}

TEST(PushMarketWire, TimeAndSaleEntries) {
  // Symbol X has no list. The Y entries include an object, an array with a null second field, and
  // a full five-field array.
  auto list = read_time_and_sale_list(J(R"([{"symbol": "X"},
      {"symbol": "Y", "list": [{"time": 1, "price": 2, "size": 3}, [1, null, 2, 3], [4, "Q", 5.5, 100, "T"]]}])"));
  ASSERT_TRUE(list) << list.error().message;
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0], (TimeAndSaleSymbolWire{"X", {}}));
  // The object entry and the array [1, null, 2, 3] both give this value: the null second field and
  // the missing fifth stay empty, and price 2 and size 3 become doubles.
  TimeAndSaleEntryWire plain{1, {}, 2.0, 3.0, {}};
  EXPECT_EQ((*list)[1].list, (std::vector<TimeAndSaleEntryWire>{plain, plain, {4, "Q", 5.5, 100.0, "T"}}));
}

}  // namespace
}  // namespace quillmar::dxtrade
