/*
 * Tests the JSON reading and writing of the trading records, along with the field-id lookups, the
 * short-locate status texts and the UTC timestamp formatting that go with them. Readers take a
 * parsed Json value and return a result whose error carries a message. Instrument readers can also
 * take raw text. Writers either append to a string or go through a json::Writer, which places
 * commas between values. Many cases compare whole output texts, so the member order, the null
 * written for absent members and the float form are all fixed by these tests. The last group holds
 * the record writers to the exact text of json::append_f64 and json::append_string.
 */
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "json/read.hpp"
#include "model/records_json.hpp"

namespace quillmar {
namespace {

// Records a test failure naming the text when it isn't valid JSON, then hands back a default Json
// so the test can still reach its own checks.
Json parse(std::string_view text) {
  auto r = json::parse(text);
  EXPECT_TRUE(r.has_value()) << text;
  return r ? *r : Json();
}

// Uses the string-appending overload of write_order_json, so a test can compare the whole order
// text in one expectation.
std::string order_json(const Order& o) {
  std::string out;
  write_order_json(o, out);
  return out;
}

// A default Order writes all 24 members in declared order, each as null: absent members are
// spelled out, never dropped.
constexpr const char* kNullOrder =
    R"({"account":null,"orderId":null,"orderCode":null,"version":null,"clientOrderId":null,"actionCode":null,)"
    R"("legCount":null,"type":null,"instrument":null,"status":null,"finalStatus":null,"side":null,"tif":null,)"
    R"("legs":null,"issueTime":null,"transactionTime":null,"orderChainId":null,"quantity":null,"limitPrice":null,)"
    R"("averagePrice":null,"filledQuantity":null,"remainingQuantity":null,"rejectReason":null,"timeInForce":null})";

TEST(OrderJson, EmptyOrderWritesTwentyFourNulls) { EXPECT_EQ(order_json(Order{}), kNullOrder); }

// The input also has members the writer never emits (instruments, createdTime, modifiedTime,
// lastFillTime) and an unknown one. The read keeps some of them in the Order, but the written text
// holds only the 24 writable members.
TEST(OrderJson, FullOrderRoundTripsAndDropsReadOnlyMembers) {
  const char* text =
      R"({"account":"A1","orderId":12345,"orderCode":"OC","version":3,"clientOrderId":"c1","actionCode":"NEW",)"
      R"("legCount":1,"type":"LIMIT","instrument":"AAPL","status":"WORKING","finalStatus":false,"side":"BUY",)"
      R"("tif":"DAY","legs":[{"instrument":"AAPL","positionEffect":"OPENING","price":150,"legRatio":1,)"
      R"("quantity":100,"filledQuantity":0,"remainingQuantity":100,"averagePrice":null}],)"
      R"("issueTime":"2024-01-01T00:00:00Z","transactionTime":"t","orderChainId":777,"quantity":-100,)"
      R"("limitPrice":150.25,"averagePrice":1e16,"filledQuantity":0.0000015,"remainingQuantity":100,)"
      R"("rejectReason":"r","timeInForce":"DAY","instruments":{"z":1,"a":[2]},"createdTime":1700000000000,)"
      R"("modifiedTime":1,"lastFillTime":2,"unknown":{"deep":[1,2,3]}})";
  auto o = read_order(parse(text));
  ASSERT_TRUE(o) << o.error().message;
  EXPECT_EQ(o->order_id, "12345");
  EXPECT_EQ(o->order_chain_id, "777");
  EXPECT_EQ(o->created_time, 1700000000000);
  ASSERT_TRUE(o->instruments);
  // The input lists "z" before "a", yet the first key is "a": the stored Json object keeps its
  // keys sorted.
  EXPECT_EQ(o->instruments->begin().key(), "a");
  // Numeric ids come back as quoted text. Float members always show a fraction or an exponent: 150
  // becomes 150.0, -100 becomes -100.0, 0.0000015 becomes 1.5e-6, and 1e16 keeps its exponent
  // form.
  EXPECT_EQ(order_json(*o),
            R"({"account":"A1","orderId":"12345","orderCode":"OC","version":3,"clientOrderId":"c1",)"
            R"("actionCode":"NEW","legCount":1,"type":"LIMIT","instrument":"AAPL","status":"WORKING",)"
            R"("finalStatus":false,"side":"BUY","tif":"DAY","legs":[{"instrument":"AAPL",)"
            R"("positionEffect":"OPENING","price":150.0,"legRatio":1.0,"quantity":100.0,"filledQuantity":0.0,)"
            R"("remainingQuantity":100.0,"averagePrice":null}],"issueTime":"2024-01-01T00:00:00Z",)"
            R"("transactionTime":"t","orderChainId":"777","quantity":-100.0,"limitPrice":150.25,)"
            R"("averagePrice":1e16,"filledQuantity":1.5e-6,"remainingQuantity":100.0,"rejectReason":"r",)"
            R"("timeInForce":"DAY"})");
}

// NaN and infinity have no JSON form and are written as null. Negative zero keeps its sign as
// -0.0. An engaged but empty legs vector is written as [], unlike an absent one, which is written
// as null.
TEST(OrderJson, FloatsAndLegsForms) {
  Order o;
  o.quantity = std::nan("");
  o.limit_price = std::numeric_limits<double>::infinity();
  o.average_price = -0.5;
  o.filled_quantity = -0.0;
  o.legs = std::vector<OrderLeg>{};
  std::string out = order_json(o);
  EXPECT_NE(out.find(R"("legs":[],)"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("quantity":null,"limitPrice":null,"averagePrice":-0.5,"filledQuantity":-0.0,)"),
            std::string::npos)
      << out;
}

// Member readers of an order: lenient members never fail, strict ones fail the whole order.
TEST(OrderJson, MemberReaders) {
  // Each case gives the input, whether read_order must succeed, and, when it does, the expected
  // order_id and quantity; an unset expectation means that member must stay empty.
  struct Case {
    const char* text;
    bool ok;
    std::optional<std::string> order_id = std::nullopt;
    std::optional<double> quantity = std::nullopt;
  } cases[] = {
      {R"({"quantity":"100"})", true},
      {R"({"quantity":"NaN"})", true},
      {R"({"quantity":true})", true},
      {R"({"quantity":{}})", true},
      {R"({"quantity":18446744073709551615})", true, std::nullopt, 18446744073709551615.0},
      {R"({"quantity":100})", true, std::nullopt, 100.0},
      {R"({"orderId":12345})", true, "12345"},
      {R"({"orderId":1.5})", true, "1.5"},
      {R"({"orderId":2.0})", true, "2.0"},
      {R"({"orderId":1e3})", true, "1000.0"},
      {R"({"orderId":true})", true, "true"},
      {R"({"orderId":{"b":1,"a":2}})", true, "{\"a\":2,\"b\":1}"},
      {R"({"orderId":[1,"x",null]})", true, "[1,\"x\",null]"},
      {R"({"orderId":null})", true},
      {R"({"orderid":5,"OrderId":"x"})", true},
      {R"({"version":2.0})", false},
      {R"({"version":1e3})", false},
      {R"({"version":9223372036854775808})", false},
      {R"({"version":"1"})", false},
      {R"({"legCount":-9223372036854775808})", true},
      {R"({"orderCode":7})", false},
      {R"({"finalStatus":"true"})", false},
      {R"({"finalStatus":1})", false},
      {R"({"legs":{}})", false},
      {R"({"legs":[{"price":"1"}]})", true},
      {R"({"legs":[{"instrument":1}]})", false},
      {R"({"legs":[["AAPL","OPENING",1,1,1,1,1,1,1]]})", false},
      {R"({"createdTime":1.5})", false},
      {R"(["A1","O1"])", true, "O1"},
      {R"([null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,)"
       R"(null,null,null,null,null,null,null,null,null])",
       true},
      {R"([null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,)"
       R"(null,null,null,null,null,null,null,null,null,null])",
       false},
      {"null", false},
      {"\"order\"", false},
      {"42", false},
  };
  // In the table, quantity ignores any non-number (text, bool, object) without failing. A number
  // past the int64 range is kept as a rounded double. orderId turns any non-null value into text:
  // 1e3 gives "1000.0", and objects come out with sorted keys. Member names match
  // case-sensitively, so "orderid" and "OrderId" are simply ignored. version must be an integer
  // within int64, so 2.0 and 2^63 fail. legCount accepts int64's minimum.
  for (const auto& c : cases) {
    auto o = read_order(parse(c.text));
    // The array form fills members by position: 28 elements are accepted and 29 fail. A leg given
    // as an array of nine fails for the same reason, since a leg has eight members. A top-level
    // null, string or number fails the read.
    ASSERT_EQ(o.has_value(), c.ok) << c.text;
    if (!o) continue;
    EXPECT_EQ(o->order_id, c.order_id) << c.text;
    EXPECT_EQ(o->quantity, c.quantity) << c.text;
  }
}

// Members not covered by a short array keep their defaults, so the result equals an Order with
// only account and order_id set.
TEST(OrderJson, ArrayFormAndLegsNullVersusEmpty) {
  auto o = read_order(parse(R"(["A1","O1"])"));
  ASSERT_TRUE(o);
  EXPECT_EQ(o->account, "A1");
  Order expected;
  expected.account = "A1";
  expected.order_id = "O1";
  EXPECT_EQ(*o, expected);

  // legs:[] reads as an engaged empty vector, while legs:null leaves legs absent; the writer keeps
  // the same difference.
  auto empty_legs = read_order(parse(R"({"legs":[]})"));
  ASSERT_TRUE(empty_legs);
  ASSERT_TRUE(empty_legs->legs);
  EXPECT_TRUE(empty_legs->legs->empty());
  auto null_legs = read_order(parse(R"({"legs":null})"));
  ASSERT_TRUE(null_legs);
  EXPECT_FALSE(null_legs->legs);
}

// A list read fails as a whole if any element fails, and it accepts only an array. A lenient
// member such as a numeric orderId doesn't fail its element.
TEST(OrderJson, OneFailingElementFailsTheList) {
  EXPECT_TRUE(read_order_list(parse(R"([{"account":"A"},{"orderId":1}])")));
  EXPECT_FALSE(read_order_list(parse(R"([{"account":"A"},{"version":2.0}])")));
  EXPECT_FALSE(read_order_list(parse(R"({"account":"A"})")));
  auto empty = read_order_list(parse("[]"));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

// Ids are zero-based positions in each record's declared member order. A name must match exactly,
// including case; anything else gives json::kUnknownField.
TEST(RecordFieldIds, ExactDeclaredOrder) {
  EXPECT_EQ(order_field_id("account"), 0u);
  EXPECT_EQ(order_field_id("type"), 7u);
  EXPECT_EQ(order_field_id("lastFillTime"), 27u);
  EXPECT_EQ(order_field_id("Account"), json::kUnknownField);
  EXPECT_EQ(order_field_id("order_type"), json::kUnknownField);
  EXPECT_EQ(order_leg_field_id("averagePrice"), 7u);
  EXPECT_EQ(position_field_id("symbol"), 13u);
  EXPECT_EQ(position_key_field_id("positionCode"), 1u);
  EXPECT_EQ(instrument_field_id("type"), 3u);
  EXPECT_EQ(instrument_field_id("additionalFields"), 16u);
  EXPECT_EQ(account_metrics_field_id("dayOpenPl"), 11u);
  EXPECT_EQ(account_metrics_field_id(""), json::kUnknownField);
}

TEST(PositionJson, Readers) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {R"({"quantity":"10"})", false},
      {R"({"quantity":10})", true},
      {R"({"positionKey":"K"})", false},
      {R"({"positionKey":{"positionCode":5}})", false},
      {R"({"time":1.5})", false},
      {R"({"time":42})", true},
      {R"({"takeProfit":{"b":1,"a":"x"},"stopLoss":[1]})", true},
      {R"({"symbol":1})", false},
      {R"(["u","A",null,1,2,3,4,5,6,7,"login",null,null,"S"])", true},
      {R"(["u","A",null,1,2,3,4,5,6,7,"login",null,null,"S",1])", false},
  };
  // Position members are strict: quantity must be a number, time an integer, symbol a string and
  // positionKey an object or null. positionCode inside the key must be text. takeProfit and
  // stopLoss accept any JSON value. The array form takes 14 elements and fails on 15.
  for (const auto& c : cases) EXPECT_EQ(read_position(parse(c.text)).has_value(), c.ok) << c.text;

  EXPECT_FALSE(read_position_list(parse(R"([{"quantity":1},{"quantity":"10"}])")));

  // A numeric instrumentId inside the key is kept as its text, "4711", while positionCode stays as
  // given.
  auto p = read_position(parse(R"({"positionKey":{"instrumentId":4711,"positionCode":"PC"},"time":42})"));
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->position_key);
  EXPECT_EQ(p->position_key->instrument_id, "4711");
  EXPECT_EQ(p->position_key->position_code, "PC");
  EXPECT_EQ(p->time, 42);

  auto no_key = read_position(parse(R"({"positionKey":null})"));
  ASSERT_TRUE(no_key);
  EXPECT_FALSE(no_key->position_key);
}

// Every position member is written in order, absent ones as null. quantity 10 is written in float
// form as 10.0. The takeProfit Json is written with its keys sorted.
TEST(PositionJson, WritesKeyNullOrObject) {
  Position p;
  p.symbol = "AAPL";
  p.quantity = 10;
  p.take_profit = Json::parse(R"({"z":1,"a":2.5})");
  std::string out;
  json::Writer w(out);
  write_position_json(p, w);
  EXPECT_EQ(out,
            R"({"uid":null,"accountId":null,"positionKey":null,"quantity":10.0,"cost":null,"costBasis":null,)"
            R"("openCost":null,"marginRate":null,"time":null,"modifiedTime":null,"userLogin":null,)"
            R"("takeProfit":{"a":2.5,"z":1},"stopLoss":null,"symbol":"AAPL"})");

  // A key without an instrumentId is still an engaged key, so it is written as an object with a
  // null inside, not as a null position key.
  p.position_key = PositionKey{std::nullopt, "PC"};
  out.clear();
  json::Writer w2(out);
  write_position_json(p, w2);
  EXPECT_NE(out.find(R"("positionKey":{"instrumentId":null,"positionCode":"PC"})"), std::string::npos) << out;
}

TEST(InstrumentJson, Readers) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {R"({"precision":2})", true},
      {R"({"precision":-2147483648})", true},
      {R"({"precision":2147483648})", false},
      {R"({"precision":3000000000})", false},
      {R"({"precision":2.0})", false},
      {R"({"currencyPrecision":"2"})", false},
      {R"({"additionalFields":{"EASY_TO_BORROW":"true"}})", true},
      {R"({"additionalFields":{"EASY_TO_BORROW":true}})", false},
      {R"({"additionalFields":[]})", false},
      {R"({"additionalFields":null})", true},
      {R"({"open":"true"})", false},
      {R"({"open":true})", true},
      {R"({"pipsSize":"0.01"})", false},
      {R"({"id":12345})", true},
      {R"({"symbol":"A","symbol":"B"})", true},
  };
  // precision must be an integer that fits 32 bits: -2147483648 passes, 2147483648 fails, and 2.0
  // fails as a non-integer. additionalFields must be null or an object whose values are all
  // strings. open must be a bool and pipsSize a number. A numeric id is accepted as text.
  for (const auto& c : cases) EXPECT_EQ(read_instrument(parse(c.text)).has_value(), c.ok) << c.text;

  // From an already parsed value, a repeated key yields its last occurrence, so symbol reads as
  // "B".
  auto i = read_instrument(parse(R"({"id":12345,"symbol":"A","symbol":"B","additionalFields":{"k":"v"}})"));
  ASSERT_TRUE(i);
  EXPECT_EQ(i->id, "12345");
  EXPECT_EQ(i->symbol, "B");
  ASSERT_TRUE(i->additional_fields);
  EXPECT_EQ(i->additional_fields->at("k"), "v");
}

// Parsing the raw text itself rejects repeated keys, at top level and inside additionalFields,
// which the parsed-value path lets through. It also fails on unterminated text, while accepting
// surrounding spaces and unknown members of any shape.
TEST(InstrumentJson, TextFormRejectsDuplicateKeys) {
  EXPECT_FALSE(read_instrument_text(R"({"symbol":"A","symbol":"B"})"));
  EXPECT_FALSE(read_instrument_text(R"({"additionalFields":{"k":"1","k":"2"}})"));
  EXPECT_FALSE(read_instrument_text(R"({"symbol":"A")"));
  auto i = read_instrument_text(R"( {"id":7,"symbol":"AAPL","precision":2,"unknown":[{"x":1}]} )");
  ASSERT_TRUE(i) << i.error().message;
  EXPECT_EQ(i->id, "7");
  EXPECT_EQ(i->symbol, "AAPL");
  EXPECT_EQ(i->precision, 2);
}

TEST(InstrumentJson, AdditionalFieldsNullVersusEmpty) {
  Instrument i;
  i.symbol = "X";
  std::string out;
  json::Writer w(out);
  write_instrument_json(i, w);
  EXPECT_EQ(out,
            R"({"id":null,"symbol":"X","description":null,"type":null,"subtype":null,"currency":null,)"
            R"("currencyPrecision":null,"precision":null,"pipsSize":null,"quantityIncrement":null,)"
            R"("quantityPrecision":null,"priceIncrement":null,"lotSize":null,"multiplier":null,"open":null,)"
            R"("tradingHours":null,"additionalFields":null})");
  // An engaged empty TextMap is written as {}, whereas the absent one above is written as null.
  i.additional_fields = TextMap{};
  out.clear();
  json::Writer w2(out);
  write_instrument_json(i, w2);
  EXPECT_NE(out.find(R"("additionalFields":{}})"), std::string::npos) << out;
}

// The result wraps an optional. A top-level null reads successfully as no metrics, and {} gives
// metrics whose members are all null.
TEST(AccountMetricsJson, NullEmptyAndStrict) {
  auto none = read_account_metrics(parse("null"));
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  auto empty = read_account_metrics(parse("{}"));
  ASSERT_TRUE(empty);
  ASSERT_TRUE(*empty);
  std::string out;
  json::Writer w(out);
  write_account_metrics_json(**empty, w);
  EXPECT_EQ(out,
            R"({"availableFunds":null,"openPl":null,"equity":null,"initialMargin":null,"maintenanceMargin":null,)"
            R"("netLiquidation":null,"cashWithoutLoan":null,"stockBuyingPower":null,"settledFunds":null,)"
            R"("dayClosedPl":null,"dayNetPl":null,"dayOpenPl":null})");

  // Members are strict, so text where a number belongs fails. The array form [1,2] is accepted,
  // while a bare number fails.
  EXPECT_FALSE(read_account_metrics(parse(R"({"equity":"100"})")));
  EXPECT_TRUE(read_account_metrics(parse("[1,2]")));
  EXPECT_FALSE(read_account_metrics(parse("5")));
  auto m = read_account_metrics(parse(R"({"equity":1000,"dayOpenPl":-2.5})"));
  ASSERT_TRUE(m && *m);
  EXPECT_EQ((*m)->equity, 1000.0);
  EXPECT_EQ((*m)->day_open_pl, -2.5);
}

// These records are only written here. The account goes through the string overload and the quote
// through a Writer. Integer members such as volume are written without a fraction (100), unlike
// the orders' float members.
TEST(WrittenOnlyRecords, AccountQuoteAndShortLocate) {
  Account a;
  a.id = "A1";
  a.paper_money = true;
  a.trade_asset_types = std::vector<std::string>{"STOCK", "OPTION"};
  std::string out;
  write_account_json(a, out);
  EXPECT_EQ(out,
            R"({"id":"A1","accountCode":null,"paperMoney":true,"cashType":null,)"
            R"("tradeAssetTypes":["STOCK","OPTION"],"currency":null})");

  PriceQuote q;
  q.symbol = "AAPL";
  q.bid = 1.5;
  q.volume = 100;
  out.clear();
  json::Writer w(out);
  write_price_quote_json(q, w);
  EXPECT_EQ(out, R"({"symbol":"AAPL","bid":1.5,"ask":null,"last":null,"timestamp":null,"volume":100})");

  ShortLocateRequest r;
  r.id = "L1";
  r.symbol = "GME";
  r.requested_quantity = 100;
  r.destination = "D";
  r.status = ShortLocateStatus::Quoted;
  r.created_at = "2024-01-01T00:00:00Z";
  out.clear();
  write_short_locate_request_json(r, out);
  EXPECT_EQ(out,
            R"({"id":"L1","symbol":"GME","requestedQuantity":100,"destination":"D","status":"QUOTED",)"
            R"("quote":null,"createdAt":"2024-01-01T00:00:00Z"})");
  // Once the quote is engaged it is written as a nested object; its NaN totalCost is written as
  // null, like any non-finite float.
  r.quote = ShortLocateQuote{50, 0.01, std::nan(""), "x"};
  out.clear();
  write_short_locate_request_json(r, out);
  EXPECT_NE(out.find(R"("quote":{"availableQuantity":50,"ratePerShare":0.01,"totalCost":null,"expiresAt":"x"})"),
            std::string::npos)
      << out;
}

TEST(ShortLocateStatusText, AllStates) {
  // Each status has an upper-case text, the form the record writer emits as "QUOTED", and a
  // capitalised name.
  const std::pair<ShortLocateStatus, std::pair<const char*, const char*>> cases[] = {
      {ShortLocateStatus::Pending, {"PENDING", "Pending"}},    {ShortLocateStatus::Quoted, {"QUOTED", "Quoted"}},
      {ShortLocateStatus::Accepted, {"ACCEPTED", "Accepted"}}, {ShortLocateStatus::Declined, {"DECLINED", "Declined"}},
      {ShortLocateStatus::Expired, {"EXPIRED", "Expired"}},    {ShortLocateStatus::Failed, {"FAILED", "Failed"}},
  };
  for (const auto& [s, texts] : cases) {
    EXPECT_EQ(short_locate_status_text(s), texts.first);
    EXPECT_EQ(short_locate_status_name(s), texts.second);
  }
}

// Milliseconds are turned into whole seconds: 999 gives the epoch, and -1000 gives the last second
// of 1969. A negative value that isn't a whole second (-1, -999, -1001) gives empty text. Only
// years 0000 through 9999 are formatted; anything outside, including both int64 limits, gives
// empty text. 951782400000 checks a leap day.
TEST(FormatUtcTimestamp, Table) {
  struct Case {
    int64_t ms;
    const char* text;
  } cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {999, "1970-01-01T00:00:00Z"},
      {-1000, "1969-12-31T23:59:59Z"},
      {-86400000, "1969-12-31T00:00:00Z"},
      {-86401000, "1969-12-30T23:59:59Z"},
      {-1, ""},
      {-999, ""},
      {-1001, ""},
      {1700000000123, "2023-11-14T22:13:20Z"},
      {951782400000, "2000-02-29T00:00:00Z"},
      {253402300799999, "9999-12-31T23:59:59Z"},
      {253402300800000, ""},
      {-62167219200000, "0000-01-01T00:00:00Z"},
      {-62167219201000, ""},
      {std::numeric_limits<int64_t>::max(), ""},
      {std::numeric_limits<int64_t>::min(), ""},
      {std::numeric_limits<int64_t>::min() / 1000 * 1000, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(format_utc_timestamp(c.ms), c.text) << c.ms;
}

}  // namespace
}  // namespace quillmar

namespace quillmar {
namespace {

// Records take a quicker road for common floats; it must give exactly the writer's float form.
TEST(RecordFloats, SameTextAsTheJsonWriter) {
  // The fixed values cover both zeros, the largest and smallest positive doubles, NaN, infinity
  // and a value that needs all its digits (0.30000000000000004). They also include pairs such as
  // 1e-5 and 9.99e-6, or 1e15 and 1e16, which fall on either side of where the text form may
  // change.
  std::vector<double> values = {0.0,     -0.0,    1.0,     -1.0,    100.0,   0.1,     0.5,    1e-5,   0.00001001,
                                9.99e-6, 1.5e-6,  1e15,    1e16,    9007199254740991.0,    9007199254740992.0,
                                9007199254740994.0,          9999999999999998.0,   123456.789, -101.25,
                                1.7976931348623157e308,      5e-324,  std::nan(""),
                                std::numeric_limits<double>::infinity(), 0.30000000000000004};
  // A fixed seed makes the shift-xor generator below produce the same sequence on every run, so
  // any failing value can be reproduced.
  uint64_t x = 0x9E3779B97F4A7C15ull;
  auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  // Each round adds one double built from random raw bits, so any value is possible, including NaN
  // payloads and subnormals. It then adds four decimal shapes: cents below 1e6; negatives with
  // four decimals below 1e10; values just above 1e10 with four decimals; and six-digit fractions
  // scaled by powers of ten from 10^-12 to 10^17.
  for (int k = 0; k < 50000; ++k) {
    uint64_t bits = next();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    values.push_back(d);
    // Prices and quantities as they come: few decimals, various magnitudes.
    values.push_back(static_cast<double>(static_cast<int64_t>(next() % 100000000)) / 100.0);
    values.push_back(-static_cast<double>(static_cast<int64_t>(next() % 100000000000000)) / 10000.0);
    values.push_back(static_cast<double>(static_cast<int64_t>(next() % 100000)) / 1e4 + 1e10);
    values.push_back(static_cast<double>(static_cast<int64_t>(next() % 1000000)) / 1e6 *
                     std::pow(10.0, static_cast<int>(next() % 30) - 12));
  }
  // Each value becomes a quote's bid, and the whole record text must equal the text
  // json::append_f64 gives for it. ASSERT stops at the first value that differs and prints it.
  for (double v : values) {
    PriceQuote q;
    q.bid = v;
    std::string out;
    json::Writer w(out);
    write_price_quote_json(q, w);
    std::string expected = R"({"symbol":"","bid":)";
    json::append_f64(expected, v);
    expected += R"(,"ask":null,"last":null,"timestamp":null,"volume":null})";
    ASSERT_EQ(out, expected) << v;
  }
}

// The texts cover a quote, a backslash, a newline, a control byte, a valid UTF-8 sequence, a byte
// that can't start UTF-8, and the empty string. The account writer must escape each one exactly as
// json::append_string does.
TEST(RecordTexts, EscapesLikeTheJsonWriter) {
  for (std::string text : {std::string("plain"), std::string("q\"b\\s"), std::string("a\nb\x01"),
                           std::string("caf\xC3\xA9"), std::string("bad\xFF"), std::string()}) {
    Account a;
    a.id = text;
    std::string out;
    write_account_json(a, out);
    std::string expected = R"({"id":)";
    json::append_string(expected, text);
    expected += R"(,"accountCode":null,"paperMoney":null,"cashType":null,"tradeAssetTypes":null,"currency":null})";
    EXPECT_EQ(out, expected);
  }
}

// Records appended one after another through the writer keep its commas, and a long list grows
// the buffer correctly.
TEST(RecordLists, WriterPlacesCommasAndLongListsStayWhole) {
  // Ids run from no 'x' up to 49 of them, followed by the index, so the output buffer grows in
  // many uneven steps over 3000 records.
  std::vector<Order> orders(3000);
  for (size_t k = 0; k < orders.size(); ++k) orders[k].order_id = std::string(k % 50, 'x') + std::to_string(k);
  std::string out;
  json::Writer w(out);
  // A lone order, then the list as a nested array, then a bool. Parsing the result back must give
  // three top-level elements, which shows each record writer went through the Writer's comma
  // placement rather than writing around it.
  w.begin_array();
  write_order_json(orders[0], w);
  write_order_list_json(orders, w);
  w.value(true);
  w.end_array();
  auto parsed = json::parse(out);
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->size(), 3u);
  ASSERT_EQ((*parsed)[1].size(), orders.size());
  auto back = read_order_list((*parsed)[1]);
  ASSERT_TRUE(back);
  for (size_t k = 0; k < orders.size(); ++k) ASSERT_EQ((*back)[k].order_id, orders[k].order_id);
}

}  // namespace
}  // namespace quillmar
