/*
 * Checks the push dispatcher, which turns an envelope's type and JSON body into one alternative of
 * a message variant, along with its helpers: order-field completion, quote and trade conversion,
 * short-locate order and update conversion, and trade-log rejection extraction. dispatch_body
 * builds an envelope from a type and a body, dispatch_text reads a whole envelope text, J parses
 * JSON, and as<T> reads one alternative. CapturedLines gives the lines written while it exists.
 * Index 17 is msg::Unhandled, the catch-all for unknown types and bodies that can't be read.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dxtrade/push/dispatch.hpp"
#include "model/records_json.hpp"
#include "push_support.hpp"

namespace quillmar::dxtrade {
namespace {

using test::as;
using test::CapturedLines;
using test::dispatch_body;
using test::dispatch_text;
using test::J;

// Types match exactly: case and trailing spaces matter, and a near name such as
// SHORT_LOCATE_REQUESTS is unknown. A body must fit its type in full: one ORDERS element with a
// non-numeric version turns the whole message Unhandled. SUMMARY takes any body, even 5. Four
// short-locate types share alternative 10.
TEST(PushDispatch, EachTypeChoosesItsVariant) {
  struct Case {
    const char* type;
    const char* body;
    size_t variant;
  } cases[] = {
      {"ACCOUNTS", R"({"availableAccounts": []})", 0},
      {"ACCOUNT_SWITCHED", "null", 1},
      {"ACCOUNT_METRICS", R"({"allMetrics": {"equity": 5}})", 2},
      {"ORDERS", "[]", 3},
      {"POSITIONS", "[]", 4},
      {"INSTRUMENTS", "[]", 5},
      {"QUOTE", "[]", 6},
      {"TRADE", "[]", 7},
      {"SUMMARY", R"([{"symbol": "X", "dayHigh": "NaN"}])", 8},
      {"SUMMARY", "5", 8},
      {"SHORT_LOCATE_DESTINATIONS", "{}", 9},
      {"SHORT_LOCATE_UPDATE", R"({"id": "a"})", 10},
      {"SHORT_LOCATE_QUOTE", R"({"id": "a"})", 10},
      {"SHORT_LOCATE_STATUS", R"({"id": "a"})", 10},
      {"SHORT_LOCATE_REQUEST", R"({"requestId": "a"})", 10},
      {"SHORT_LOCATE_ORDER", "[]", 11},
      {"ZEMB_DEFAULT_BROKERAGE_ROUTING", R"({"defaultRoutes": {}})", 12},
      {"USER_SETTINGS", R"({"settings": {}})", 13},
      {"LADDER", "[]", 14},
      {"TIME_AND_SALE", "[]", 15},
      {"MESSAGE",
       R"([{"messageCategory": "TRADE_LOG", "parametersTO": {"orderStatus": "REJECTED", "rejectReason": "r"}}])", 16},
      // Unknown texts and unreadable bodies.
      {"orders", "[]", 17},
      {"ORDERS ", "[]", 17},
      {"SHORT_LOCATE_REQUESTS", R"({"id": "a"})", 17},
      {"ORDERS", "{}", 17},
      {"ORDERS", R"([{"orderId": "1"}, {"version": "x"}])", 17},
      {"POSITIONS", "null", 17},
      {"INSTRUMENTS", "{}", 17},
      {"QUOTE", R"({"symbol": "X"})", 17},
      {"ACCOUNTS", "null", 17},
      {"ACCOUNT_METRICS", "{}", 17},
      {"ACCOUNT_METRICS", R"({"allMetrics": null})", 17},
      {"SHORT_LOCATE_UPDATE", R"({"symbol": "X"})", 17},
      {"SHORT_LOCATE_ORDER", R"([{"symbol": "X"}])", 17},
      {"ZEMB_DEFAULT_BROKERAGE_ROUTING", "{}", 17},
      {"USER_SETTINGS", "{}", 17},
      {"LADDER", R"([{"orderBookSymbol": {"symbol": "X", "modelFilter": "ORDER"}, "bids": [{"price": 1}]}])", 17},
      {"TIME_AND_SALE", R"([{"list": []}])", 17},
      {"MESSAGE", "{}", 17},
      {"MESSAGE", "[]", 17},
  };
  CapturedLines lines;
  for (const auto& c : cases) {
    auto m = dispatch_body(c.type, c.body);
    EXPECT_EQ(m.index(), c.variant) << c.type << " " << c.body;
    // An unhandled message keeps the type text and the parsed body, so nothing is lost for later
    // handling.
    if (c.variant == 17) {
      // The envelope's type and body travel unchanged.
      EXPECT_EQ(as<msg::Unhandled>(m), (msg::Unhandled{c.type, J(c.body)})) << c.type << " " << c.body;
    }
  }
}

// The numeric envelope accountId 12345 becomes the text "12345" and is stamped on orders that have
// no account of their own; an order's own account is kept. A null accountId gives empty text and
// leaves the order's account unset.
TEST(PushDispatch, OrdersTakeTheEnvelopesAccountText) {
  auto numeric = dispatch_text(R"({"type":"ORDERS","accountId":12345,"body":[{"orderId":"1"},{"account":"OWN"}]})");
  const auto& n = as<msg::Orders>(numeric);
  EXPECT_EQ(n.account_id, "12345");
  ASSERT_EQ(n.orders.size(), 2u);
  EXPECT_EQ(n.orders[0].account, "12345");
  EXPECT_EQ(n.orders[1].account, "OWN");

  auto null_account = dispatch_text(R"({"type":"ORDERS","accountId":null,"body":[{"orderId":"1"}]})");
  const auto& o = as<msg::Orders>(null_account);
  EXPECT_EQ(o.account_id, "");
  ASSERT_EQ(o.orders.size(), 1u);
  EXPECT_FALSE(o.orders[0].account);

  // The array envelope form carries the account as its second element.
  auto positions = dispatch_text(R"(["POSITIONS","A9",[{"uid":"u1"}]])");
  EXPECT_EQ(as<msg::Positions>(positions).account_id, "A9");
  auto metrics = dispatch_text(R"({"type":"ACCOUNT_METRICS","accountId":"A9","body":{"allMetrics":{"equity":5}}})");
  EXPECT_EQ(as<msg::AccountMetrics>(metrics).account_id, "A9");
  EXPECT_EQ(as<msg::AccountMetrics>(metrics).metrics.equity, 5.0);
}

TEST(PushDispatch, CompleteOrderFieldsFillsOnlyWhatIsAbsent) {
  // Reads the order JSON, then completes it with account A1 unless another is given.
  auto complete = [](const char* order_json, const std::string& account = "A1") {
    auto order = read_order(J(order_json));
    EXPECT_TRUE(order) << order_json;
    Order o = order ? *order : Order{};
    complete_order_fields(o, account);
    return o;
  };
  // Side follows the quantity's sign only when no side is sent: -100 gives SELL, while 0 and -0.0
  // give BUY. With no quantity, side stays unset.
  EXPECT_EQ(complete(R"({"quantity": -100})").side, "SELL");
  EXPECT_EQ(complete(R"({"quantity": 0})").side, "BUY");
  EXPECT_EQ(complete(R"({"quantity": -0.0})").side, "BUY");
  EXPECT_EQ(complete(R"({})").side, std::nullopt);
  EXPECT_EQ(complete(R"({"quantity": -100, "side": "BUY"})").side, "BUY");

  // An instruments object fills the instrument (AAPL here, though MSFT is written first). An empty
  // object or an array leaves it unset, and an explicit instrument wins.
  EXPECT_EQ(complete(R"({"instruments": {"MSFT": {}, "AAPL": {}}})").instrument, "AAPL");
  EXPECT_EQ(complete(R"({"instruments": {}})").instrument, std::nullopt);
  EXPECT_EQ(complete(R"({"instruments": ["AAPL"]})").instrument, std::nullopt);
  EXPECT_EQ(complete(R"({"instrument": "IBM", "instruments": {"AAPL": {}}})").instrument, "IBM");

  // An empty account argument leaves the account unset instead of setting it to empty text.
  EXPECT_EQ(complete(R"({})").account, "A1");
  EXPECT_EQ(complete(R"({})", "").account, std::nullopt);

  // tif takes timeInForce only when tif itself is absent.
  EXPECT_EQ(complete(R"({"timeInForce": "DAY"})").tif, "DAY");
  EXPECT_EQ(complete(R"({"timeInForce": "DAY", "tif": "GTC"})").tif, "GTC");
  EXPECT_EQ(complete(R"({})").tif, std::nullopt);

  // Epoch milliseconds become whole-second UTC text: 1999 ms gives 00:00:01. lastFillTime 61000
  // wins over modifiedTime and gives 00:01:01.
  EXPECT_EQ(complete(R"({"createdTime": 1999})").issue_time, "1970-01-01T00:00:01Z");
  EXPECT_EQ(complete(R"({"createdTime": 1999, "issueTime": "T"})").issue_time, "T");
  EXPECT_EQ(complete(R"({"modifiedTime": 1000, "lastFillTime": 61000})").transaction_time, "1970-01-01T00:01:01Z");
  EXPECT_EQ(complete(R"({"modifiedTime": 2000})").transaction_time, "1970-01-01T00:00:02Z");
  EXPECT_EQ(complete(R"({"modifiedTime": 2000, "transactionTime": "T"})").transaction_time, "T");
  EXPECT_EQ(complete(R"({})").transaction_time, std::nullopt);
}

TEST(PushDispatch, QuotesAndTradesBecomePriceRecords) {
  // The object form fills bid, markPrice and date, and a null ask stays unset. The element with no
  // symbol is dropped. The array form is positional: symbol, bid, ask, price, time.
  auto quotes = dispatch_body("QUOTE", R"([{"symbol": "AAPL", "bid": 1.5, "markPrice": 1.6, "date": 5, "ask": null},
                                          {"bid": 2.0}, ["MSFT", 1, 2, 3, 4]])");
  EXPECT_EQ(as<msg::Quotes>(quotes).quotes,
            (std::vector<PriceQuote>{{"AAPL", 1.5, std::nullopt, 1.6, 5, std::nullopt},
                                     {"MSFT", 1.0, 2.0, 3.0, 4, std::nullopt}}));
  // A trade's last fills the same slot as a quote's markPrice, and volume fills the last slot;
  // quantity is ignored.
  auto trades = dispatch_body("TRADE", R"([{"symbol": "X", "last": 10.0, "volume": 300, "time": 7, "quantity": 9}])");
  EXPECT_EQ(as<msg::Trades>(trades).quotes,
            (std::vector<PriceQuote>{{"X", std::nullopt, std::nullopt, 10.0, 7, 300}}));
}

TEST(PushDispatch, ShortLocateOrdersBecomeCompleteRequests) {
  ShortLocateOrderWire wire;
  wire.order_id = 42;
  wire.state = "LOCATE_OFFER_RECEIVED";
  wire.symbol = "XYZ";
  wire.requested_quantity = 100;
  wire.offer_quantity = 100;
  wire.offer_price = 0.05;
  wire.total_price = 5.0;
  wire.provider = "P1";
  wire.created_time = 1999;
  const int64_t now = 86400000;  // 1970-01-02T00:00:00Z

  // The offer gives a Quoted status and a quote of 100 at 0.05 costing 5.0, with no expiry text
  // since expires_in is unset; created_time 1999 gives 00:00:01.
  ShortLocateRequest expected{"42", "XYZ", 100, "P1", ShortLocateStatus::Quoted,
                              ShortLocateQuote{100, 0.05, 5.0, ""}, "1970-01-01T00:00:01Z"};
  EXPECT_EQ(locate_request_from_order(wire, now), expected);

  // Lowercase state text falls back to Pending, a zero offer quantity gives no quote, a zero
  // created_time takes now, and a negative id is kept as "-7".
  auto variant = wire;
  variant.offer_quantity = 0;
  variant.created_time = 0;
  variant.state = "locate_offer_received";
  variant.expires_in = 5000;
  variant.order_id = -7;
  auto r = locate_request_from_order(variant, now);
  EXPECT_EQ(r.id, "-7");
  EXPECT_EQ(r.quote, std::nullopt);
  EXPECT_EQ(r.created_at, "1970-01-02T00:00:00Z");
  EXPECT_EQ(r.status, ShortLocateStatus::Pending);

  variant.offer_quantity = 3;
  // With created_time 0, expires_in 5000 shows as 00:00:05, not as 5 s after now.
  EXPECT_EQ(locate_request_from_order(variant, now).quote, (ShortLocateQuote{3, 0.05, 5.0, "1970-01-01T00:00:05Z"}));

  // Unlisted states, including DECLINED and empty text, map to Pending here, unlike the update
  // statuses below.
  struct {
    const char* state;
    ShortLocateStatus status;
  } states[] = {{"PRICE_INQUIRED", ShortLocateStatus::Pending},   {"LOCATE_OFFER_RECEIVED", ShortLocateStatus::Quoted},
                {"LOCATE_OFFER_ACCEPTED", ShortLocateStatus::Accepted}, {"LOCATE_FILLED", ShortLocateStatus::Accepted},
                {"REJECTED", ShortLocateStatus::Failed},          {"EXPIRED", ShortLocateStatus::Expired},
                {"DECLINED", ShortLocateStatus::Pending},         {"", ShortLocateStatus::Pending}};
  for (const auto& s : states) EXPECT_EQ(locate_status_from_order_state(s.state), s.status) << s.state;

  // Through the dispatcher: every element, in order, with the clock's time when none is sent.
  std::string before = format_utc_timestamp(now_epoch_ms());
  auto m = dispatch_body("SHORT_LOCATE_ORDER", R"([{"orderId": 1}, [2, "", "", 1999]])");
  std::string after = format_utc_timestamp(now_epoch_ms());
  const auto& requests = as<msg::ShortLocateOrders>(m).requests;
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].id, "1");
  EXPECT_GE(requests[0].created_at, before);
  EXPECT_LE(requests[0].created_at, after);
  EXPECT_EQ(requests[1].created_at, "1970-01-01T00:00:01Z");
}

TEST(PushDispatch, ShortLocateUpdatesCarryOnlyWhatTheyName) {
  const int64_t now = 86400000;
  const std::string now_text = "1970-01-02T00:00:00Z";
  using F = events::ShortLocateFields;
  struct Case {
    const char* body;
    ShortLocateRequest request;
    F carried;
  } cases[] = {
      {R"({"requestId": "r1", "availableQuantity": 200, "rate": 0.02})",
       {"r1", "", 0, "", ShortLocateStatus::Pending, ShortLocateQuote{200, 0.02, 4.0, ""}, now_text},
       F{.quote = true}},
      {R"({"id": "a", "quantity": 50, "ratePerShare": 0.1, "rate": 9})",
       {"a", "", 50, "", ShortLocateStatus::Pending, ShortLocateQuote{50, 0.1, 5.0, ""}, now_text},
       F{.requested_quantity = true, .quote = true}},
      {R"({"id": "a", "totalCost": 9.0, "expiresAt": "soon"})",
       {"a", "", 0, "", ShortLocateStatus::Pending, std::nullopt, now_text},
       F{}},
      {R"({"id": "a", "rate": 0.1, "expirationTime": 1999, "totalCost": 7})",
       {"a", "", 0, "", ShortLocateStatus::Pending, ShortLocateQuote{0, 0.1, 7.0, "1970-01-01T00:00:01Z"}, now_text},
       F{.quote = true}},
      {R"({"id": "", "requestId": "r", "symbol": "X", "destination": "D", "requestedQuantity": 5, "quantity": 9,
           "status": "REJECTED", "createdTime": 0, "expiresAt": "E", "availableQuantity": 4})",
       {"", "X", 5, "D", ShortLocateStatus::Failed, ShortLocateQuote{4, 0.0, 0.0, "E"}, "1970-01-01T00:00:00Z"},
       F{true, true, true, true, true, true}},
      {R"({"id": "a", "status": "REJECTED_BY_USER", "message": "m"})",
       {"a", "", 0, "", ShortLocateStatus::Declined, std::nullopt, now_text},
       F{.status = true}},
  };
  for (const auto& c : cases) {
    auto body = read_short_locate_update_body(J(c.body));
    ASSERT_TRUE(body) << c.body;
    auto update = locate_request_from_update(*body, now);
    ASSERT_TRUE(update) << c.body;
    EXPECT_EQ(update->request, c.request) << c.body;
    EXPECT_EQ(update->carried, c.carried) << c.body;
  }
  // Neither id nor requestId gives no update at all.
  auto no_id = read_short_locate_update_body(J(R"({"symbol": "X"})"));
  ASSERT_TRUE(no_id);
  EXPECT_FALSE(locate_request_from_update(*no_id, now));

  struct {
    const char* text;
    ShortLocateStatus status;
  } statuses[] = {
      {"PENDING", ShortLocateStatus::Pending},   {"SUBMITTED", ShortLocateStatus::Pending},
      {"PROCESSING", ShortLocateStatus::Pending}, {"QUOTED", ShortLocateStatus::Quoted},
      {"OFFER", ShortLocateStatus::Quoted},       {"AVAILABLE", ShortLocateStatus::Quoted},
      {"ACCEPTED", ShortLocateStatus::Accepted},  {"FILLED", ShortLocateStatus::Accepted},
      {"CONFIRMED", ShortLocateStatus::Accepted}, {"DECLINED", ShortLocateStatus::Declined},
      {"REJECTED_BY_USER", ShortLocateStatus::Declined}, {"EXPIRED", ShortLocateStatus::Expired},
      {"TIMEOUT", ShortLocateStatus::Expired},    {"FAILED", ShortLocateStatus::Failed},
      {"REJECTED", ShortLocateStatus::Failed},    {"ERROR", ShortLocateStatus::Failed},
      {"quoted", ShortLocateStatus::Pending},     {"", ShortLocateStatus::Pending},
  };
  for (const auto& s : statuses) EXPECT_EQ(locate_status_from_update(s.text), s.status) << s.text;
}

TEST(PushDispatch, TradeLogRejectionsAreFoundAndAnnounced) {
  CapturedLines lines;
  // A notice needs category TRADE_LOG, orderStatus REJECTED and a non-empty rejectReason; other
  // elements, including the bare string, are skipped. An empty orderKey is still used, and only a
  // non-text orderKey (5) falls back to orderCode, giving C2. A missing symbol gives empty text.
  auto m = dispatch_body("MESSAGE", R"([
      {"messageCategory": "TRADE_LOG", "parametersTO": {"orderStatus": "REJECTED", "rejectReason": "No funds",
                                                        "symbol": "AAPL", "orderKey": "K1", "orderCode": "C0"}},
      {"messageCategory": "OTHER", "parametersTO": {"orderStatus": "REJECTED", "rejectReason": "x"}},
      {"messageCategory": "TRADE_LOG", "parametersTO": {"orderStatus": "FILLED", "rejectReason": "x"}},
      {"messageCategory": "TRADE_LOG", "parametersTO": {"orderStatus": "REJECTED", "rejectReason": ""}},
      {"messageCategory": "TRADE_LOG", "parametersTO": {"orderStatus": "REJECTED"}},
      {"messageCategory": "TRADE_LOG"},
      "TRADE_LOG",
      {"messageCategory": "TRADE_LOG", "parametersTO": {"orderStatus": "REJECTED", "rejectReason": "Halted\nnow",
                                                        "symbol": "M\u001bX", "orderKey": "", "orderCode": "C1"}},
      {"messageCategory": "TRADE_LOG", "parametersTO": {"orderStatus": "REJECTED", "rejectReason": "r3",
                                                        "orderKey": 5, "orderCode": "C2"}}])");
  EXPECT_EQ(as<msg::OrderRejections>(m).notices,
            (std::vector<RejectedOrderNotice>{
                {"K1", "AAPL", "No funds"}, {"", "M\x1bX", "Halted\nnow"}, {"C2", "", "r3"}}));
  // Platform text is escaped so that each rejection stays one line.
  EXPECT_EQ(lines.lines(), (std::vector<std::string>{"[ws] ORDER REJECTED: symbol=AAPL reason=No funds\n",
                                                     "[ws] ORDER REJECTED: symbol=M\\u{1b}X reason=Halted\\nnow\n",
                                                     "[ws] ORDER REJECTED: symbol= reason=r3\n"}));

  // When no element qualifies, the whole MESSAGE is Unhandled and nothing is written.
  CapturedLines quiet;
  auto none = dispatch_body("MESSAGE", R"([{"messageCategory": "TRADE_LOG",
                                            "parametersTO": {"orderStatus": "REJECTED", "rejectReason": ""}}])");
  EXPECT_EQ(none.index(), 17u);
  EXPECT_TRUE(quiet.lines().empty());
}

TEST(PushDispatch, SmallBodies) {
  EXPECT_EQ(as<msg::AccountSwitched>(dispatch_body("ACCOUNT_SWITCHED", R"({"accountId": "A2"})")).account_id, "A2");
  // A numeric accountId inside this body gives empty text, unlike the envelope's accountId, which
  // ORDERS turns into text. A missing body also gives empty text.
  EXPECT_EQ(as<msg::AccountSwitched>(dispatch_body("ACCOUNT_SWITCHED", R"({"accountId": 5})")).account_id, "");
  EXPECT_EQ(as<msg::AccountSwitched>(dispatch_text(R"({"type":"ACCOUNT_SWITCHED"})")).account_id, "");
  // Destinations keep the order they were sent in.
  EXPECT_EQ(as<msg::ShortLocateDestinations>(dispatch_body("SHORT_LOCATE_DESTINATIONS",
                                                           R"({"destinationCodes": ["B", "A"]})"))
                .destinations,
            (std::vector<std::string>{"B", "A"}));
  EXPECT_EQ(as<msg::DefaultRoutes>(dispatch_body("ZEMB_DEFAULT_BROKERAGE_ROUTING",
                                                 R"({"defaultRoutes": {"A1": {"STOCK": "R"}}})"))
                .routes,
            (RouteMap{{"A1", TextMap{{"STOCK", "R"}}}}));
  EXPECT_EQ(as<msg::UserSettings>(dispatch_body("USER_SETTINGS", R"({"settings": {"k": "v"}})")).settings,
            (TextMap{{"k", "v"}}));
  auto ladder = dispatch_body("LADDER", R"([{"orderBookSymbol": {"symbol": "X", "modelFilter": "COMPOSITE_REGIONAL"}}])");
  ASSERT_EQ(as<msg::Ladder>(ladder).books.size(), 1u);
  EXPECT_EQ(as<msg::Ladder>(ladder).books[0].order_book_symbol.model_filter, "COMPOSITE_REGIONAL");
}

}  // namespace
}  // namespace quillmar::dxtrade
