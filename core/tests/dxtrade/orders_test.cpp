/*
 * Tests how orders are built and sent: the pure helpers that write order bodies, signed
 * quantities, instrument ids, request ids, UUIDs and the pre-check log line, then the place_order,
 * cancel_order and close_position flows against BrokerFixture's fake server. place_order posts the
 * same body and headers first to the pre-check route and then to the order route, logging four
 * lines; a failed pre-check is logged and the order still goes out. Golden texts run through
 * `mask_request_id`, which masks the request id's number. Refusals, truncated replies, unreachable
 * platforms, non-finite numbers and header values with line breaks each map to a specific
 * BrokerError kind or text.
 */
#include <cmath>
#include <limits>
#include <set>

#include "broker_fixture.hpp"

namespace quillmar::dxtrade {
namespace {

using testing::CapturedLines;
using testing::FakeReply;

// Non-finite inputs for the quantity and price cases below.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Only the exact side "SELL" makes the written quantity negative; any other side, lowercase "sell"
// included, writes it positive, whatever the input's sign.
TEST(OrderBody, QuantityRule) {
  struct Case {
    double quantity;
    const char* side;
    const char* written;
  };
  // Zero is written as 0.0 and keeps its sign for SELL, NaN becomes null, and infinity or 1e20 is
  // clamped to the signed 64-bit limits.
  const Case cases[] = {
      {100, "SELL", "-100"}, {100, "BUY", "100"},    {-100, "BUY", "100"},  {-100, "SELL", "-100"},
      {2.5, "SELL", "-2.5"}, {0.1, "BUY", "0.1"},    {0, "BUY", "0.0"},     {0, "SELL", "-0.0"},
      {100, "sell", "100"},  {100, "SHORT", "100"},  {kNaN, "BUY", "null"}, {kInf, "BUY", "9223372036854775807"},
      {kInf, "SELL", "-9223372036854775808"},        {1e20, "BUY", "9223372036854775807"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(write_body(signed_quantity(c.quantity, c.side)), c.written) << c.quantity << " " << c.side;
  }
}

// limitPrice is written only for LIMIT and STOP_LIMIT, stopPrice only for STOP_MARKET and
// STOP_LIMIT; type names are case sensitive, so "limit" gets neither.
TEST(OrderBody, PricesFollowTheOrderType) {
  struct Case {
    const char* type;
    std::optional<double> limit;
    std::optional<double> stop;
    bool has_limit;
    bool has_stop;
  };
  const Case cases[] = {
      {"LIMIT", 10.0, 9.0, true, false},     {"MARKET", 10.0, 9.0, false, false},
      {"STOP_MARKET", 10.0, 9.0, false, true}, {"STOP_LIMIT", 10.0, 9.0, true, true},
      {"STOP_LIMIT", std::nullopt, 9.0, false, true}, {"limit", 10.0, std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    // Fields in order: symbol, side, type, quantity, limit, stop, time in force, position effect,
    // instrument id.
    OrderBodyInput in{"A", "BUY", c.type, 1, c.limit, c.stop, "DAY", std::nullopt, std::nullopt};
    Json body = order_body(in, "acc", std::nullopt, "rid");
    EXPECT_EQ(body.contains("limitPrice"), c.has_limit) << c.type;
    EXPECT_EQ(body.contains("stopPrice"), c.has_stop) << c.type;
  }
}

// An id is accepted only as an optional single sign followed by digits, with no spaces, within the
// int64 range: the int64 minimum passes, one past the maximum fails.
TEST(OrderBody, InstrumentIdOnlyWhenItReadsAsASigned64BitInteger) {
  const std::pair<std::string, std::optional<int64_t>> cases[] = {
      {"12345", 12345},
      {"+7", 7},
      {"-3", -3},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {"12a", std::nullopt},
      {"", std::nullopt},
      {" 12", std::nullopt},
      {"12 ", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-5", std::nullopt},
      {"9223372036854775808", std::nullopt},
      {"1.0", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_instrument_id(text), expected) << "'" << text << "'";
}

// In the first body the stop price is dropped for LIMIT and the route becomes DXBRO_ROUTING; in
// the second, "x1" gives no instrumentId, no route gives no additionalParameters, and the leg's
// positionEffect is CLOSING as given instead of OPENING.
TEST(OrderBody, GoldenTexts) {
  OrderBodyInput limit{"AAPL", "BUY", "LIMIT", 100, 150.0, 140.0, "DAY", std::nullopt, std::string("12345")};
  EXPECT_EQ(write_body(order_body(limit, "ACC-1", std::string("SMART"), "gwt-uid-1234-trk-1")),
            R"({"accountId":"ACC-1","additionalParameters":{"DXBRO_ROUTING":"SMART"},)"
            R"("legs":[{"instrumentId":12345,"positionEffect":"OPENING","ratioQuantity":1,"symbol":"AAPL"}],)"
            R"("limitPrice":150.0,"orderSide":"BUY","orderType":"LIMIT","quantity":100,)"
            R"("requestId":"gwt-uid-1234-trk-1","timeInForce":"DAY"})");

  OrderBodyInput market{"MSFT", "SELL", "MARKET", 5, std::nullopt, std::nullopt, "GTC", std::string("CLOSING"),
                        std::string("x1")};
  EXPECT_EQ(write_body(order_body(market, "", std::nullopt, "gwt-uid-1234-")),
            R"({"accountId":"","legs":[{"positionEffect":"CLOSING","ratioQuantity":1,"symbol":"MSFT"}],)"
            R"("orderSide":"SELL","orderType":"MARKET","quantity":-5,"requestId":"gwt-uid-1234-","timeInForce":"GTC"})");

  // `close_position_body` leaves accountId out of the key when no account is given.
  EXPECT_EQ(close_position_body(std::string("ACC-1"), "P1", "AAPL", "gwt-uid-1000-u"),
            R"({"positionKey":{"accountId":"ACC-1","positionCode":"P1","symbol":"AAPL"},"requestId":"gwt-uid-1000-u"})");
  EXPECT_EQ(close_position_body(std::nullopt, "P1", "AAPL", "r"),
            R"({"positionKey":{"positionCode":"P1","symbol":"AAPL"},"requestId":"r"})");
}

TEST(RequestId, NumberFromTheUuidAndUuidForm) {
  std::array<uint8_t, 16> zero{};
  std::array<uint8_t, 16> ones;
  ones.fill(0xFF);
  std::array<uint8_t, 16> sample = {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0x4d, 0xef,
                                    0x81, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
  // Fixed outputs for three byte arrays; any change to the number derivation shows here.
  EXPECT_EQ(request_id_number(zero), 1000);
  EXPECT_EQ(request_id_number(ones), 8455);
  EXPECT_EQ(request_id_number(sample), 5287);
  // Lowercase hex in 8-4-4-4-12 groups.
  EXPECT_EQ(format_uuid(sample), "12345678-9abc-4def-8123-456789abcdef");

  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto u = random_uuid_v4();
    // Version 4 in the high nibble of byte 6 and variant bits 10 at the top of byte 8.
    EXPECT_EQ(u[6] >> 4, 4);
    EXPECT_EQ(u[8] >> 6, 2);
    seen.insert(format_uuid(u));
  }
  // 200 draws, all distinct.
  EXPECT_EQ(seen.size(), 200u);
}

// A numeric resultingBP gives the short line with 2 and 4 decimals; a non-number effect reads as
// 0.0000 and a non-boolean PDT flag as false. Any other reply, a string resultingBP included, is
// shown raw with newlines escaped.
TEST(PreCheckLine, ReadsBuyingPowerOrShowsTheReply) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"resultingBP":5000})", "[order] pre-check: resultingBP=5000.00, estimatedBPEffect=0.0000, PDT=false"},
      {R"({"resultingBP":25000.5,"estimatedBPEffect":-150.125,"metrics":{"potentialDayTrader":true}})",
       "[order] pre-check: resultingBP=25000.50, estimatedBPEffect=-150.1250, PDT=true"},
      {R"({"resultingBP":1,"estimatedBPEffect":"x","metrics":{"potentialDayTrader":"yes"}})",
       "[order] pre-check: resultingBP=1.00, estimatedBPEffect=0.0000, PDT=false"},
      {R"({"resultingBP":"5000"})", R"([order] pre-check response: {"resultingBP":"5000"})"},
      {R"([1,2])", "[order] pre-check response: [1,2]"},
      {"oops\nnot json", "[order] pre-check response: oops\\nnot json"},
      {"", "[order] pre-check response: "},
  };
  for (const auto& [reply, line] : cases) EXPECT_EQ(precheck_line(reply), line) << reply;
  // The raw reply is clipped to 500 characters.
  EXPECT_EQ(precheck_line(std::string(800, 'h')), "[order] pre-check response: " + std::string(500, 'h'));
}

class PlaceOrder : public BrokerFixture {};

// The pre-check and the order share one body and one header list, and the log has exactly four
// lines in a fixed order.
TEST_F(PlaceOrder, PreChecksThenOrdersWithOneBodyAndOneHeaderList) {
  fake.enqueue("POST", "/api/prospectiveMetrics/orders/single",
               FakeReply::json(R"({"resultingBP":25000.5,"estimatedBPEffect":-150.125,"metrics":{"potentialDayTrader":true}})"));
  fake.enqueue("POST", "/api/orders/single", FakeReply::json(R"({"orderId":"77"})"));
  auto broker = make();
  CapturedLines lines;
  auto r = broker->place_order("AAPL", "BUY", "LIMIT", 100, 150.0, std::nullopt, "DAY", std::nullopt,
                               std::string("12345"));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(*r, R"({"orderId":"77"})");

  const std::string golden =
      R"({"accountId":"ACC-1","additionalParameters":{"DXBRO_ROUTING":"SMART"},)"
      R"("legs":[{"instrumentId":12345,"positionEffect":"OPENING","ratioQuantity":1,"symbol":"AAPL"}],)"
      R"("limitPrice":150.0,"orderSide":"BUY","orderType":"LIMIT","quantity":100,)"
      R"("requestId":"gwt-uid-NNNN-trk-1","timeInForce":"DAY"})";
  auto pre = fake.requests_to("POST", "/api/prospectiveMetrics/orders/single");
  auto order = fake.requests_to("POST", "/api/orders/single");
  ASSERT_EQ(pre.size(), 1u);
  ASSERT_EQ(order.size(), 1u);
  // The request id holds a random number, so it is masked to NNNN before comparing.
  EXPECT_EQ(mask_request_id(pre[0].body), golden);
  // Byte-for-byte the same body, so both carry the same request id.
  EXPECT_EQ(order[0].body, pre[0].body);
  EXPECT_EQ(sent_headers(pre[0]), browser_headers(*broker));
  EXPECT_EQ(sent_headers(order[0]), sent_headers(pre[0]));
  EXPECT_EQ(pre[0].header("X-CSRF-Token"), "csrf-1");
  EXPECT_EQ(pre[0].header("Cookie"), "JSESSIONID=j1");

  auto raw = lines.raw();
  ASSERT_EQ(raw.size(), 4u);
  EXPECT_EQ(mask_request_id(raw[0]), "[order] payload: " + golden);
  EXPECT_EQ(raw[1], "[order] POST " + fake.url("/api/prospectiveMetrics/orders/single") + " (pre-check)");
  EXPECT_EQ(raw[2], "[order] pre-check: resultingBP=25000.50, estimatedBPEffect=-150.1250, PDT=true");
  EXPECT_EQ(raw[3], "[order] POST " + fake.url("/api/orders/single") + " (order)");
}

// Both a 500 and a dropped connection on the pre-check are logged as failed and the order is still
// sent.
TEST_F(PlaceOrder, FailedPreCheckIsPrintedAndTheOrderStillGoesOut) {
  FakeReply dropped;
  dropped.drop_connection = true;
  for (const FakeReply& pre : {FakeReply::text("down", 500), dropped}) {
    fake.enqueue("POST", "/api/prospectiveMetrics/orders/single", pre);
    fake.enqueue("POST", "/api/orders/single", FakeReply::json("placed"));
    // No route and an empty tracking id; with the account cleared the body writes accountId "".
    auto broker = make(std::nullopt, "");
    account->set(std::nullopt);
    CapturedLines lines;
    auto r = broker->place_order("MSFT", "SELL", "MARKET", 5, std::nullopt, std::nullopt, "GTC", std::nullopt,
                                 std::nullopt);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(*r, "placed");
    auto raw = lines.raw();
    ASSERT_EQ(raw.size(), 4u);
    EXPECT_EQ(raw[2].rfind("[order] pre-check failed (continuing): ", 0), 0u) << raw[2];
    // Only the 500 text is pinned; the dropped connection's wording comes from the HTTP client.
    if (pre.status == 500) {
      EXPECT_EQ(raw[2], "[order] pre-check failed (continuing): HTTP status server error (500 Internal Server Error) "
                        "for url (" + fake.url("/api/prospectiveMetrics/orders/single") + ")");
    }
  }
  auto orders = fake.requests_to("POST", "/api/orders/single");
  ASSERT_EQ(orders.size(), 2u);
  EXPECT_EQ(mask_request_id(orders[1].body),
            R"({"accountId":"","legs":[{"positionEffect":"OPENING","ratioQuantity":1,"symbol":"MSFT"}],)"
            R"("orderSide":"SELL","orderType":"MARKET","quantity":-5,"requestId":"gwt-uid-NNNN-","timeInForce":"GTC"})");
}

// A refusal maps to an Http error with URL and body, a truncated reply to Io, an unreachable
// server to Http.
TEST_F(PlaceOrder, OrderFailuresBecomeBrokerErrors) {
  auto broker = make();
  CapturedLines lines;

  fake.enqueue("POST", "/api/orders/single", FakeReply::text("insufficient funds", 422));
  auto refused = broker->place_order("A", "BUY", "MARKET", 1, std::nullopt, std::nullopt, "DAY", std::nullopt,
                                     std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            BrokerError::http("HTTP 422 from " + fake.url("/api/orders/single") + ": insufficient funds"));

  FakeReply cut = FakeReply::json(std::string(400, 'x'));
  // Cutting the body short makes reading the reply fail after the status was accepted.
  cut.truncate_body = true;
  fake.enqueue("POST", "/api/orders/single", cut);
  auto unreadable = broker->place_order("A", "BUY", "MARKET", 1, std::nullopt, std::nullopt, "DAY", std::nullopt,
                                        std::nullopt);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().kind(), BrokerErrorKind::Io);

  auto offline = make(std::string("SMART"), "trk-1", dead_base_url());
  auto unreachable = offline->place_order("A", "BUY", "MARKET", 1, std::nullopt, std::nullopt, "DAY", std::nullopt,
                                          std::nullopt);
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().kind(), BrokerErrorKind::Http);
  EXPECT_EQ(unreachable.error().text().rfind("error sending request for url (", 0), 0u) << unreachable.error().text();
}

// Non-finite quantity or prices are Config errors raised before any request or log line.
TEST_F(PlaceOrder, NonFiniteNumbersAreRefusedBeforeAnythingIsSent) {
  struct Case {
    double quantity;
    std::optional<double> limit;
    std::optional<double> stop;
    const char* text;
  };
  const Case cases[] = {
      {kNaN, std::nullopt, std::nullopt, "order quantity is not a finite number"},
      {kInf, std::nullopt, std::nullopt, "order quantity is not a finite number"},
      {-kInf, std::nullopt, std::nullopt, "order quantity is not a finite number"},
      {1, kNaN, std::nullopt, "limit price is not a finite number"},
      {1, std::nullopt, -kInf, "stop price is not a finite number"},
  };
  auto broker = make();
  CapturedLines lines;
  for (const auto& c : cases) {
    auto r = broker->place_order("A", "BUY", "STOP_LIMIT", c.quantity, c.limit, c.stop, "DAY", std::nullopt,
                                 std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), BrokerError::config(c.text));
  }
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_TRUE(lines.raw().empty());
}

TEST_F(PlaceOrder, HeaderValueWithLineBreakIsRefusedNamingTheHeader) {
  // The tracking id is sent as the X-Atmosphere-tracking-id header, so CRLF in it is refused with
  // an error naming that header, before any request.
  auto broker = make(std::nullopt, "trk\r\nX-Injected: 1");
  CapturedLines lines;
  auto r = broker->place_order("A", "BUY", "MARKET", 1, std::nullopt, std::nullopt, "DAY", std::nullopt,
                               std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), BrokerErrorKind::Http);
  EXPECT_NE(r.error().text().find("X-Atmosphere-tracking-id"), std::string::npos) << r.error().text();
  EXPECT_TRUE(fake.requests().empty());
  // No log line carries the carriage return.
  for (const auto& l : lines.raw()) EXPECT_EQ(l.find('\r'), std::string::npos);
}

class CancelAndClose : public BrokerFixture {};

// Ids with &, #, spaces and = arrive as exactly one query value each; the DELETE has an empty
// body.
TEST_F(CancelAndClose, CancelSendsTheGivenIdsAsOneQueryValueEach) {
  fake.enqueue("DELETE", "/api/orders/cancel", FakeReply::json("cancelled"));
  fake.enqueue("DELETE", "/api/orders/cancel", FakeReply::text("not found", 404));
  auto broker = make();
  // Here the first argument is the account id and the second the order chain id.
  auto ok = broker->cancel_order("A&B #1", "ch 9#x=y");
  ASSERT_TRUE(ok) << ok.error().display();
  EXPECT_EQ(*ok, "cancelled");
  auto missing = broker->cancel_order("ACC-1", "42");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), BrokerError::http("HTTP 404 from " +
                                               fake.url("/api/orders/cancel?accountId=ACC-1&orderChainId=42") +
                                               ": not found"));

  auto seen = fake.requests_to("DELETE", "/api/orders/cancel");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].query_params(), (std::vector<std::pair<std::string, std::string>>{
                                        {"accountId", "A&B #1"}, {"orderChainId", "ch 9#x=y"}}));
  EXPECT_EQ(seen[0].body, "");
  EXPECT_EQ(sent_headers(seen[0]), browser_headers(*broker));
}

// The close body's requestId is "gwt-uid-", a four-digit number, "-" and a v4 UUID, so two calls
// never send the same body.
TEST_F(CancelAndClose, CloseSendsTheRecordWithTwoRandomParts) {
  fake.set_default("POST", "/api/positions/close", FakeReply::json("closing"));
  auto broker = make();
  auto r = broker->close_position("P-7", "AAPL");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(*r, "closing");
  // With the account cleared, the second body has no accountId in its key.
  account->set(std::nullopt);
  ASSERT_TRUE(broker->close_position("P-8", "MSFT"));

  auto seen = fake.requests_to("POST", "/api/positions/close");
  ASSERT_EQ(seen.size(), 2u);
  const std::string prefix = R"({"positionKey":{"accountId":"ACC-1","positionCode":"P-7","symbol":"AAPL"},"requestId":")";
  ASSERT_EQ(seen[0].body.rfind(prefix, 0), 0u) << seen[0].body;
  // Strips the fixed prefix and the closing `"}` to leave the bare request id.
  const std::string id = seen[0].body.substr(prefix.size(), seen[0].body.size() - prefix.size() - 2);
  EXPECT_EQ(seen[0].body.substr(seen[0].body.size() - 2), "\"}");
  // A leading quote gives the id the form it has inside a body, so masking sees "gwt-uid-" plus
  // four digits plus "-", 14 characters with the quote.
  ASSERT_EQ(mask_request_id("\"" + id).substr(0, 14), "\"gwt-uid-NNNN-") << id;
  // After the 13-character "gwt-uid-NNNN-" part the rest must be a version 4 UUID.
  EXPECT_TRUE(is_uuid_v4(id.substr(13))) << id;
  EXPECT_EQ(seen[1].body.rfind(R"({"positionKey":{"positionCode":"P-8","symbol":"MSFT"},"requestId":"gwt-uid-)", 0),
            0u)
      << seen[1].body;
  EXPECT_NE(seen[0].body, seen[1].body);
  EXPECT_EQ(sent_headers(seen[0]), browser_headers(*broker));
}

}  // namespace
}  // namespace quillmar::dxtrade
