/*
 * Tests the order commands against a scripted broker: placing orders, closing a symbol's position
 * by a fraction, cancelling and closing positions, and what each refusal replies and writes to the
 * log lines. Most tests connect through OrdersTest, which gives the broker and the connected state
 * the same positions from trading_state(), so a command sees one position list whichever copy it
 * reads. Each case checks the reply and then the arguments recorded for the last broker call, in
 * the order symbol, side, type, quantity, price, stop, tif, position effect and instrument id.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command_fixture.hpp"
#include "order_commands.hpp"

namespace quillmar::testing {
namespace {


// place_order arguments for a LIMIT DAY order at 187.25 with a null stop; std::to_string writes 80
// as "80.000000", yet the broker is expected to receive "80".
std::string place(std::string symbol, std::string side, double quantity = 80) {
  return R"({"symbol":")" + symbol + R"(","side":")" + side + R"(","orderType":"LIMIT","quantity":)" +
         std::to_string(quantity) + R"(,"price":187.25,"stopPrice":null,"tif":"DAY"})";
}

// AAPL appears twice, long then short, so the cases can show that only the first match decides.
// The odd entries cover a missing quantity (NOQ), no symbol but a position code (GOOG), NaN (NANQ)
// and negative infinity (INFQ). Only AAPL's instrument has an id, "7".
AppState trading_state() {
  AppState s = account_state();
  s.instruments = {instrument("AAPL", "7"), instrument("MSFT")};
  s.positions = {position("AAPL", 100), position("AAPL", -50), position("TSLA", -50), position("NOQ", std::nullopt),
                 position(std::nullopt, 101, "GOOG"), position("NANQ", std::nan("")),
                 position("INFQ", -std::numeric_limits<double>::infinity())};
  return s;
}

class OrdersTest : public CommandTest {
 protected:
  // Connected with trading_state(); the connect's refresh brings the same positions.
  void connect_trading() {
    broker_->positions(trading_state().positions);
    start_connected(trading_state());
  }
};

TEST(ClosingQuantity, WorkedExamples) {
  struct Case {
    double position, fraction, expected;
  };
  const std::vector<Case> cases{
      {100, 1.0, 100}, {101, 0.5, 51}, {-30, 0.5, 15}, {1, 0.5, 1}, {100, 2.0, 100},
      {100, 0, 1},     {0.4, 0.5, 0.4}, {-1, 0.5, 1},  {-1, 3, 1},    {100, std::nan(""), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::call_arg(c.position) + " x " + testing::call_arg(c.fraction));
    EXPECT_EQ(app::closing_quantity(c.position, c.fraction), c.expected);
  }
}

TEST_F(OrdersTest, PlaceOrderMarksReducingOrdersClosing) {
  struct Case {
    std::string symbol, side;
    std::string effect, instrument_id;
  };
  // Symbols match whatever their case ("aapl" finds AAPL), while the side must be upper case:
  // "sell" gets no effect. An order is CLOSING only when it goes against the position: SELL on the
  // long AAPL, BUY on the short TSLA. NOQ has no quantity and MSFT no position, so neither is
  // marked; MSFT's instrument has no id either.
  const std::vector<Case> cases{
      // The first AAPL position (long 100) decides; the short one after it is never looked at.
      {"aapl", "SELL", "CLOSING", "7"},
      {"AAPL", "BUY", "<none>", "7"},
      {"aapl", "sell", "<none>", "7"},
      {"TSLA", "BUY", "CLOSING", "<none>"},
      {"TSLA", "SELL", "<none>", "<none>"},
      {"NOQ", "SELL", "<none>", "<none>"},
      {"MSFT", "SELL", "<none>", "<none>"},
      {"IBM", "BUY", "<none>", "<none>"},
  };
  connect_trading();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.symbol + " " + c.side);
    EXPECT_EQ(harness_->invoke("place_order", place(c.symbol, c.side)), (CommandReply{true, true, R"("OK")"}));
    // The broker gets the symbol as sent, the order's own quantity whatever the position's.
    EXPECT_EQ(broker_->args_of(BrokerOp::PlaceOrder).back(),
              (std::vector<std::string>{c.symbol, c.side, "LIMIT", "80", "187.25", "<none>", "DAY", c.effect,
                                        c.instrument_id}));
  }
}

TEST_F(OrdersTest, PlaceOrderFailuresAndTheirLines) {
  auto& h = start();
  EXPECT_EQ(h.invoke("place_order", place("AAPL", "BUY")), (CommandReply{true, false, "Not connected"}));
  // A quantity sent as a string is refused while parsing, before the connection would matter, and
  // neither refusal writes a line.
  EXPECT_EQ(h.invoke("place_order", R"({"symbol":"AAPL","side":"BUY","orderType":"MARKET","quantity":"1","tif":"DAY"})")
                .text,
            "invalid argument `quantity` of command `place_order`: invalid type: a string, expected a number");
  EXPECT_TRUE(lines_.raw().empty());

  start_connected();
  // An HTTP error keeps its text after the "HTTP error: " prefix, while an exception thrown inside
  // the broker call comes back as a task join error.
  broker_->reply(BrokerOp::PlaceOrder, fail(BrokerError::http("400 Bad Request: {\"error\":\"qty\"}")));
  EXPECT_EQ(harness_->invoke("place_order", place("AAPL", "BUY")),
            (CommandReply{true, false, "HTTP error: 400 Bad Request: {\"error\":\"qty\"}"}));
  broker_->throw_next(BrokerOp::PlaceOrder, "boom");
  EXPECT_EQ(harness_->invoke("place_order", place("AAPL", "BUY")),
            (CommandReply{true, false, "Task join error: job failed with an exception: boom"}));
  // Only the broker's refusal is written, debug switch off or not.
  EXPECT_EQ(lines_.raw(), std::vector<std::string>{"[order] FAILED: HTTP error: 400 Bad Request: {\"error\":\"qty\"}"});
  // Neither failure drops the connection: the state still starts connected with account A1.
  EXPECT_EQ(harness_->invoke("get_state").text.rfind(R"({"connected":true,"account":"A1")", 0), 0u);
}

TEST_F(OrdersTest, PlaceOrderDebugLines) {
  DebugLinesOn debug;
  connect_trading();
  lines_.clear();
  EXPECT_EQ(harness_->invoke("place_order",
                             R"({"symbol":"aapl","side":"SELL","orderType":"MARKET","quantity":2.5,"tif":"GTC"})")
                .text,
            R"("OK")");
  // Expected lines: quantities appear as given (2.5, 100), and absent values as None or Some(...)
  // with the instrument id quoted.
  EXPECT_EQ(harness_->invoke("place_order", place("IBM", "BUY", 100)).text, R"("OK")");
  EXPECT_EQ(lines_.raw(), (std::vector<std::string>{
                              "[order] place_order: symbol=aapl side=SELL type=MARKET qty=2.5 price=None stop=None tif=GTC",
                              "[order] instrument_id=Some(\"7\") position_effect=Some(\"CLOSING\")",
                              "[order] success: OK",
                              "[order] place_order: symbol=IBM side=BUY type=LIMIT qty=100 price=Some(187.25) stop=None "
                              "tif=DAY",
                              "[order] instrument_id=None position_effect=None",
                              "[order] success: OK",
                          }));
}

TEST_F(OrdersTest, CloseSymbolPosition) {
  struct Case {
    std::string args;
    CommandReply reply;
    std::vector<std::string> order;  // empty: no order sent
  };
  // Each case gives the order expected at the broker, or none. A price makes the close a LIMIT
  // order and no price a MARKET one; the side is the opposite of the position's sign, and tsla's
  // -50 at 0.5 gives BUY 25. Every close is marked CLOSING.
  const std::vector<Case> cases{
      {R"({"symbol":"aapl","fraction":1.0,"price":187.3})",
       {true, true, R"("OK")"},
       {"AAPL", "SELL", "LIMIT", "100", "187.3", "<none>", "DAY", "CLOSING", "7"}},
      {R"({"symbol":"tsla","fraction":0.5,"price":null})",
       {true, true, R"("OK")"},
       {"TSLA", "BUY", "MARKET", "25", "<none>", "<none>", "DAY", "CLOSING", "<none>"}},
      // Found by its position code when it has no symbol.
      {R"({"symbol":"goog","fraction":0.5})",
       {true, true, R"("OK")"},
       {"GOOG", "SELL", "MARKET", "51", "<none>", "<none>", "DAY", "CLOSING", "<none>"}},
      {R"({"symbol":"?","fraction":1.0})", {true, false, "No position found for ?"}, {}},
      {R"({"symbol":"noq","fraction":1.0})", {true, false, "Position for noq has zero quantity"}, {}},
      // A quantity that is not a finite number never becomes an order.
      {R"({"symbol":"nanq","fraction":0.5})", {true, false, "Position for nanq has no valid quantity"}, {}},
      {R"({"symbol":"nanq","fraction":1.0})", {true, false, "Position for nanq has no valid quantity"}, {}},
      {R"({"symbol":"infq","fraction":1.0})", {true, false, "Position for infq has no valid quantity"}, {}},
      {R"({"symbol":"AAPL"})", {true, false, "missing required argument `fraction` of command `close_symbol_position`"},
       {}},
  };
  connect_trading();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    size_t before = broker_->calls(BrokerOp::PlaceOrder).size();
    EXPECT_EQ(harness_->invoke("close_symbol_position", c.args), c.reply);
    auto sent = broker_->args_of(BrokerOp::PlaceOrder);
    if (c.order.empty()) {
      EXPECT_EQ(sent.size(), before);
    } else {
      ASSERT_EQ(sent.size(), before + 1);
      EXPECT_EQ(sent.back(), c.order);
    }
  }
  // Refusals of close_symbol_position write no lines when debug lines are off.
  EXPECT_TRUE(lines_.raw().empty());
}

// After disconnect the last state is kept, so an unknown symbol is still reported as having no
// position, while a found one stops at "Not connected"; cancel_order and close_position refuse the
// same way.
TEST_F(OrdersTest, AfterADisconnectTheLastStateIsStillSearchedButNothingIsSent) {
  auto& h = start();
  EXPECT_EQ(h.invoke("close_symbol_position", R"({"symbol":"AAPL","fraction":1})").text, "Not connected");
  connect_trading();
  EXPECT_EQ(harness_->invoke("disconnect").text, "null");
  EXPECT_EQ(harness_->invoke("close_symbol_position", R"({"symbol":"IBM","fraction":1})").text,
            "No position found for IBM");
  EXPECT_EQ(harness_->invoke("close_symbol_position", R"({"symbol":"AAPL","fraction":1})").text, "Not connected");
  EXPECT_EQ(harness_->invoke("cancel_order", R"({"orderChainId":"c1"})").text, "Not connected");
  EXPECT_EQ(harness_->invoke("close_position", R"({"positionCode":"P1","symbol":"AAPL"})").text, "Not connected");
}

TEST_F(OrdersTest, CancelAndClosePosition) {
  // An empty state has no account, so cancel_order refuses before calling the broker; a missing
  // orderChainId is refused while parsing.
  start_connected(AppState{});
  EXPECT_EQ(harness_->invoke("cancel_order", R"({"orderChainId":"c1"})"),
            (CommandReply{true, false, "No account ID available"}));
  EXPECT_EQ(harness_->invoke("cancel_order", "{}").text,
            "missing required argument `orderChainId` of command `cancel_order`");
  EXPECT_TRUE(broker_->calls(BrokerOp::CancelOrder).empty());

  start_connected();
  broker_->reply(BrokerOp::CancelOrder, std::string("{\"cancelled\":true}"));
  EXPECT_EQ(harness_->invoke("cancel_order", R"({"orderChainId":"c1"})"),
            (CommandReply{true, true, R"("{\"cancelled\":true}")"}));
  // The broker gets the account id from the state first, then the chain id.
  EXPECT_EQ(broker_->args_of(BrokerOp::CancelOrder).back(), (std::vector<std::string>{"A1", "c1"}));
  broker_->reply(BrokerOp::ClosePosition, fail(BrokerError::http("Close position is not supported")));
  EXPECT_EQ(harness_->invoke("close_position", R"({"positionCode":"pc-1","symbol":"aapl"})"),
            (CommandReply{true, false, "HTTP error: Close position is not supported"}));
  // close_position passes the symbol in the case it was sent, with no lookup in the state.
  EXPECT_EQ(broker_->args_of(BrokerOp::ClosePosition).back(), (std::vector<std::string>{"pc-1", "aapl"}));
}

TEST_F(OrdersTest, TwoOrdersInFlightAtOnceAndOtherCommandsStillAnswer) {
  auto& h = start_connected();
  // The gate holds every place_order at the broker until it is opened; wait_entered(2) returns
  // once both calls are inside at the same time, showing that orders do not wait for each other.
  auto gate = broker_->gate(BrokerOp::PlaceOrder);
  auto first = h.invoke_async("place_order", place("AAPL", "BUY"));
  auto second = h.invoke_async("place_order", place("MSFT", "BUY"));
  ASSERT_TRUE(gate->wait_entered(2));
  // Both orders are held at the broker; the page's other commands are not.
  for (const char* command : {"get_state", "get_hotkeys", "get_config", "get_version", "get_short_locate_destinations"}) {
    SCOPED_TRACE(command);
    EXPECT_TRUE(h.invoke(command).ok);
  }
  gate->open();
  EXPECT_EQ(CommandHarness::wait(first).text, R"("OK")");
  EXPECT_EQ(CommandHarness::wait(second).text, R"("OK")");
}

}  // namespace
}  // namespace quillmar::testing
