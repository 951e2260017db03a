/*
 * Tests the refresh command and the account switch. A refresh fetches positions, orders and the
 * order history from FakeBroker. It applies each list that came back, keeps a list whose fetch
 * failed, logs every failure and emits one state-update. The lists and order_statuses helpers read
 * the stored state back through get_state. Other tests cover the New York history window, a job
 * that throws, stream-only lists, orders the pump changes during a fetch, the live-account guard
 * of switch_account, its failures, its debug lines and its order against the following refresh.
 */
#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command_fixture.hpp"
#include "refresh.hpp"
#include "json/read.hpp"

namespace quillmar::testing {
namespace {

using RefreshTest = CommandTest;

// "account: positions symbols | order ids" of the stored state.
std::string lists(CommandHarness& h) {
  // For account A1, positions AAPL and orders N1, the result is "A1: AAPL | N1"; with no lists it
  // is "A1: |".
  auto reply = json::parse(h.invoke("get_state").text);
  if (!reply) return "unreadable";
  const auto& state = (*reply)["state"];
  // A non-string account, such as null, is written "-".
  std::string out = (*reply)["account"].is_string() ? (*reply)["account"].get<std::string>() : "-";
  out += ":";
  for (const auto& p : state["positions"]) out += " " + p["symbol"].get<std::string>();
  out += " |";
  for (const auto& o : state["orders"]) out += " " + o["orderId"].get<std::string>();
  return out;
}

// "orderId=STATUS ..." of the stored state's orders.
std::string order_statuses(CommandHarness& h) {
  auto reply = json::parse(h.invoke("get_state").text);
  if (!reply) return "unreadable";
  std::string out;
  for (const auto& o : (*reply)["state"]["orders"]) {
    // Puts a space between entries, so one order gives "X=FILLED" without a trailing space.
    if (!out.empty()) out += " ";
    out += o["orderId"].get<std::string>() + "=" + o["status"].get<std::string>();
  }
  return out;
}

Order with_status(std::string id, std::string status) {
  Order o = order(std::move(id));
  o.status = std::move(status);
  return o;
}

// Times are Unix milliseconds; each expected start lies 22, 8 and 7 hours before its now.
TEST(HistoryWindow, StartsAtNewYorkMidnight) {
  struct Case {
    int64_t now;
    int64_t from;
  };
  // 2026-01-15 03:00 UTC is still the 14th in New York (EST): midnight EST = 05:00 UTC on the 14th.
  // 2026-07-15 12:00 UTC: midnight EDT = 04:00 UTC. 2026-03-08 12:00 UTC, the day summer time
  // begins at 02:00: midnight was still EST, 05:00 UTC.
  const std::vector<Case> cases{
      {1768446000000, 1768366800000},
      {1784116800000, 1784088000000},
      {1772971200000, 1772946000000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.now);
    EXPECT_EQ(app::order_history_from(c.now), c.from);
  }
}

// With no broker, refresh still answers ok with "null" and sends no event at all.
TEST_F(RefreshTest, WithoutABrokerNothingHappens) {
  auto& h = start();
  EXPECT_EQ(h.invoke("refresh"), (CommandReply{true, true, "null"}));
  EXPECT_TRUE(h.events().events().empty());
}

TEST_F(RefreshTest, AFailedFetchLeavesItsListAlone) {
  AppState initial = account_state();
  initial.positions = {position("MSFT", 5)};
  initial.orders = {order("OLD")};
  // The initial MSFT position and OLD order are replaced by the empty lists of the connect's
  // refresh.
  auto& h = start_connected(initial);  // the connect's own refresh returns empty lists
  EXPECT_EQ(lists(h), "A1: |");
  journal()->drain();

  // Positions fail while orders succeed: only the order list is applied and journaled.
  broker_->positions(fail(BrokerError::http("502 Bad Gateway")));
  broker_->orders(std::vector<Order>{order("N1")});
  EXPECT_EQ(h.invoke("refresh").text, "null");
  EXPECT_EQ(lists(h), "A1: | N1");
  EXPECT_EQ(journal()->drain(), std::vector<std::string>{"A1:N1"});

  broker_->positions(std::vector<Position>{position("AAPL", 1)});
  // Orders and history fail: positions become AAPL, N1 stays, and both failures are logged.
  broker_->orders(fail(BrokerError::io("timed out")));
  broker_->status(BrokerOp::RequestOrderHistory, fail(BrokerError::http("500")));
  EXPECT_EQ(h.invoke("refresh").text, "null");
  EXPECT_EQ(lists(h), "A1: AAPL | N1");

  // Even when both lists fail, one state-update is still sent.
  broker_->positions(fail(BrokerError::http("x")));
  broker_->orders(fail(BrokerError::http("y")));
  size_t before = h.events().events().size();
  EXPECT_EQ(h.invoke("refresh").text, "null");
  EXPECT_EQ(names_after(before), std::vector<std::string>{"state-update"});
  EXPECT_EQ(lists(h), "A1: AAPL | N1");

  EXPECT_EQ(lines_.raw(), (std::vector<std::string>{
                              "[refresh] get_positions failed: HTTP error: 502 Bad Gateway",
                              "[refresh] get_orders failed: IO error: timed out",
                              "[refresh] request_order_history failed: HTTP error: 500",
                              "[refresh] get_positions failed: HTTP error: x",
                              "[refresh] get_orders failed: HTTP error: y",
                          }));
  // Each refresh asks for the history since New York midnight, up to now.
  for (const auto& args : broker_->args_of(BrokerOp::RequestOrderHistory)) {
    // The history call's two arguments are decimal millisecond strings, from and to.
    const int64_t from = std::stoll(args[0]);
    const int64_t to = std::stoll(args[1]);
    EXPECT_EQ(from, app::order_history_from(to));
  }
}

// A throw inside the job fails it as a whole: nothing is applied, no event is sent, the reply is
// still ok "null" and a join error is logged.
TEST_F(RefreshTest, AJobThatFailsAppliesAndEmitsNothing) {
  auto& h = start_connected();
  broker_->throw_next(BrokerOp::GetPositions, "boom");
  size_t before = h.events().events().size();
  EXPECT_EQ(h.invoke("refresh"), (CommandReply{true, true, "null"}));
  EXPECT_EQ(h.events().events().size(), before);
  EXPECT_EQ(lines_.raw(), std::vector<std::string>{"[refresh] task join error: job failed with an exception: boom"});
}

// AppState{} has no current account, so the lists apply under the empty id and the journal line
// begins with ":".
TEST_F(RefreshTest, WithoutACurrentAccountTheListsApplyUnderTheEmptyId) {
  broker_->positions(std::vector<Position>{position("AAPL", 1)});
  broker_->orders(std::vector<Order>{order("O1")});
  auto& h = start_connected(AppState{});
  EXPECT_EQ(lists(h), "-: AAPL | O1");
  EXPECT_EQ(journal()->drain(), std::vector<std::string>{":O1"});
}

// With stream-only lists, refresh skips the positions and orders fetches but still asks for
// history twice, once for the connect and once here, and sends a state-update.
TEST_F(RefreshTest, ListsThatComeOnlyFromTheStreamAreLeftAlone) {
  broker_->set_lists_from_stream_only(true);
  auto& h = start_connected();
  push_and_settle(events::Positions{"A1", {position("AAPL", 100)}}, *broker_);
  push_and_settle(events::Orders{"A1", {order("O1")}}, *broker_);
  size_t before = h.events().events().size();
  EXPECT_EQ(h.invoke("refresh").text, "null");
  EXPECT_EQ(names_after(before), std::vector<std::string>{"state-update"});
  EXPECT_EQ(lists(h), "A1: AAPL | O1");
  EXPECT_TRUE(broker_->calls(BrokerOp::GetPositions).empty());
  EXPECT_TRUE(broker_->calls(BrokerOp::GetOrders).empty());
  EXPECT_EQ(broker_->calls(BrokerOp::RequestOrderHistory).size(), 2u);
  // A reducing order is still marked CLOSING and the position can still be closed.
  EXPECT_EQ(h.invoke("close_symbol_position", R"({"symbol":"AAPL","fraction":1.0})").text, R"("OK")");
  // Argument 7 of PlaceOrder carries the CLOSING mark.
  EXPECT_EQ(broker_->args_of(BrokerOp::PlaceOrder).back()[7], "CLOSING");
}

// The pump applies order updates while a refresh's lists are out: the refresh, whose lists were
// read before them, keeps the pump's versions, for an order it lists and for one it no longer
// lists, and never feeds the journal an older version after them. An update the pump applied before
// the fetch began is the fetch's to report.
TEST_F(RefreshTest, OrdersThePumpChangedDuringTheFetchKeepThePumpsVersion) {
  std::atomic<bool> hold{false};
  app::AppOptions o = options();
  // Runs after the fetch returned and before its lists are applied; hold makes it push the two
  // updates once.
  o.refresh_fetched_step = [&] {
    if (!hold.exchange(false)) return;
    push_and_settle(events::Orders{"A1", {with_status("X", "FILLED")}}, *broker_);
    push_and_settle(events::Orders{"A1", {with_status("Z", "CANCELLED")}}, *broker_);
  };
  queue_broker(broker_);
  harness_ = std::make_unique<CommandHarness>(dxtrade_config(), std::move(o));
  connect_ok();
  CommandHarness& h = *harness_;
  // W is applied before the fetch starts and the fetch does not list it, so W is gone afterwards.
  push_and_settle(events::Orders{"A1", {with_status("W", "FILLED")}}, *broker_);
  journal()->drain();

  // The fetch reports X as still WORKING, which is older than the fill pushed during the fetch.
  broker_->orders(std::vector<Order>{with_status("X", "WORKING"), with_status("Y", "WORKING")});
  hold = true;
  EXPECT_EQ(h.invoke("refresh").text, "null");
  EXPECT_FALSE(hold);
  // X keeps the pump's FILLED, Z survives though unlisted, Y comes from the fetch and W is
  // dropped.
  EXPECT_EQ(order_statuses(h), "X=FILLED Y=WORKING Z=CANCELLED");
  // drain(true) includes statuses: one line per pump update, then the refresh's merged list once.
  EXPECT_EQ(journal()->drain(true),
            (std::vector<std::string>{"A1:X=FILLED", "A1:Z=CANCELLED", "A1:X=FILLED,Y=WORKING,Z=CANCELLED"}));
  const auto last = h.events().events().back();
  EXPECT_EQ(last.name, "state-update");
  EXPECT_NE(last.payload.find(R"("orderId":"Z")"), std::string::npos);

  // Nothing applied during the next fetch: its list alone.
  broker_->orders(std::vector<Order>{with_status("Y", "WORKING")});
  EXPECT_EQ(h.invoke("refresh").text, "null");
  EXPECT_EQ(order_statuses(h), "Y=WORKING");
}

TEST_F(RefreshTest, SwitchAccountGuardAndBrokerChecks) {
  struct Case {
    std::string name;
    bool connected;
    bool allow_live;
    AppState state;
    std::string account;
    CommandReply reply;
  };
  // Two accounts share the id T; the first one decides, and it is blocked.
  AppState twins = account_state();
  twins.accounts = {account("T", false), account("T", true)};
  auto blocked_for = [&](const std::string& id) {
    return CommandReply{true, false, "Blocked: " + id + " is a live account (enable Allow Live Accounts in config)"};
  };
  // An unknown id, and a switch with no connection, get the same live-account block rather than
  // "Not connected".
  const std::vector<Case> cases{
      {"live", true, false, account_state(), "L2", blocked_for("L2")},
      {"unknown", true, false, account_state(), "ZZ", blocked_for("ZZ")},
      {"no state, no broker", false, false, account_state(), "A1", blocked_for("A1")},
      {"first of two counts", true, false, twins, "T", blocked_for("T")},
      {"live allowed", true, true, account_state(), "L2", {true, true, "null"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto broker = std::make_shared<FakeBroker>();
    // Only connected cases queue a broker, built on the case's state.
    if (c.connected) queue_broker(broker, c.state);
    Config config = dxtrade_config();
    config.account.allow_live = c.allow_live;
    auto& h = start(config);
    if (c.connected) connect_ok();
    EXPECT_EQ(h.invoke("switch_account", "{\"accountId\":\"" + c.account + "\"}"), c.reply);
    // The broker is asked to switch only when the reply is ok.
    EXPECT_EQ(broker->calls(BrokerOp::SwitchAccount).size(), c.reply.ok ? 1u : 0u);
  }
}

// An account the guard lets through, with the broker disconnected, gets "Not connected".
TEST_F(RefreshTest, SwitchToAPaperAccountWithoutABrokerIsNotConnected) {
  auto& h = start_connected();
  EXPECT_EQ(h.invoke("disconnect").text, "null");
  EXPECT_EQ(h.invoke("switch_account", R"({"accountId":"A1"})"), (CommandReply{true, false, "Not connected"}));
}

// A failed switch answers ok=false with the broker's error text, sends no event and runs no
// refresh.
TEST_F(RefreshTest, FailedSwitchEmitsNothing) {
  auto& h = start_connected();
  broker_->status(BrokerOp::SwitchAccount, fail(BrokerError::http("403 Forbidden")));
  size_t before = h.events().events().size();
  EXPECT_EQ(h.invoke("switch_account", R"({"accountId":"A1"})"),
            (CommandReply{true, false, "Switch failed: HTTP error: 403 Forbidden"}));
  EXPECT_EQ(h.events().events().size(), before);
  EXPECT_EQ(broker_->calls(BrokerOp::GetPositions).size(), 1u);  // only the connect's refresh
}

// A failure logs three lines; a success adds the line for the connection-status it emits.
TEST_F(RefreshTest, SwitchDebugLines) {
  DebugLinesOn debug;
  auto& h = start_connected();
  lines_.clear();
  broker_->status(BrokerOp::SwitchAccount, fail(BrokerError::http("403")));
  EXPECT_FALSE(h.invoke("switch_account", R"({"accountId":"A1"})").ok);
  EXPECT_EQ(h.invoke("switch_account", R"({"accountId":"A1"})").text, "null");
  std::vector<std::string> switch_lines;
  for (const auto& l : lines_.raw()) {
    if (l.rfind("[gui-switch] ", 0) == 0) switch_lines.push_back(l);
  }
  EXPECT_EQ(switch_lines, (std::vector<std::string>{
                              "[gui-switch] switch_account called: target=A1",
                              "[gui-switch] calling handle.switch_account...",
                              "[gui-switch] switch failed: HTTP error: 403",
                              "[gui-switch] switch_account called: target=A1",
                              "[gui-switch] calling handle.switch_account...",
                              "[gui-switch] switch succeeded",
                              "[gui-switch] emitting connection-status for account=A1",
                          }));
}

// The switch sends connection-status for A2 before the state-update of its refresh, and the
// refreshed lists are stored under A2.
TEST_F(RefreshTest, SwitchMovesTheStateToTheAccountBeforeItsRefresh) {
  AppState initial = account_state();
  initial.accounts.push_back(account("A2", true));
  auto& h = start_connected(initial);
  // The broker reports nothing on its stream about the switch; the refresh brings A2's lists.
  broker_->positions(std::vector<Position>{position("TSLA", 3)});
  size_t before = h.events().events().size();
  EXPECT_EQ(h.invoke("switch_account", R"({"accountId":"A2"})").text, "null");
  EXPECT_EQ(names_after(before), (std::vector<std::string>{"connection-status", "state-update"}));
  EXPECT_EQ(h.events().events()[before].payload, R"({"connected":true,"account":"A2","status":"Connected"})");
  EXPECT_EQ(lists(h), "A2: TSLA |");
}

}  // namespace
}  // namespace quillmar::testing
