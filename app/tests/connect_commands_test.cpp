/*
 * Tests the connect, disconnect and get_state commands through the CommandTest fixture, whose
 * connects hand out queued FakeBrokers and whose order journals are probes. The cases cover
 * choosing the connect by broker type, failures that store no state and start no journal, the
 * event order of a successful connect, a refused second connect, replacing a connection, and what
 * a pump does with events once its connection is gone. Several tests hold a connect inside its
 * broker call with a pair of promises so other commands can run while it waits.
 */
#include <atomic>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command_fixture.hpp"
#include "json/read.hpp"
#include "state/snapshot.hpp"

namespace quillmar::testing {
namespace {

using ConnectTest = CommandTest;

// Reduces get_state to its connected flag and account as JSON text, such as "true \"A1\"", or
// "unreadable" when the reply does not parse.
std::string get_state_connected(CommandHarness& h) {
  auto state = json::parse(h.invoke("get_state").text);
  return state ? (*state)["connected"].dump() + " " + (*state)["account"].dump() : "unreadable";
}

TEST_F(ConnectTest, WithoutSettingsNothingHappens) {
  auto& h = start(std::nullopt);
  EXPECT_EQ(h.invoke("connect"), (CommandReply{true, false, "No config loaded. Press Escape to configure."}));
  // With no config the reply is handled but not ok, and no event is emitted.
  EXPECT_TRUE(h.events().events().empty());
}

TEST_F(ConnectTest, BrokerTypeChoosesTheConnect) {
  int dx = 0;
  int ib = 0;
  auto o = options();
  // Each connect fails with its own error, so the reply text shows which one ran and the counters
  // show each ran once.
  o.dxtrade_connect = [&](const Config&) -> Result<BrokerConnection> {
    ++dx;
    return fail(BrokerError::login("bad password"));
  };
  o.ibkr_connect = [&](const Config&) -> Result<BrokerConnection> {
    ++ib;
    return fail(BrokerError::config("no gateway"));
  };
  Config ibkr = dxtrade_config();
  ibkr.broker.broker_type = BrokerType::Ibkr;
  {
    CommandHarness h(ibkr, o);
    // The Ibkr broker type routes to ibkr_connect, and its error gets the "Connection failed: "
    // prefix.
    EXPECT_EQ(h.invoke("connect").text, "Connection failed: config error: no gateway");
  }
  {
    CommandHarness h(dxtrade_config(), o);
    EXPECT_EQ(h.invoke("connect").text, "Connection failed: login failed: bad password");
    EXPECT_EQ(get_state_connected(h), "false null");
    EXPECT_TRUE(h.events().events().empty());
  }
  EXPECT_EQ(dx, 1);
  EXPECT_EQ(ib, 1);
}

TEST_F(ConnectTest, FailuresStoreNothing) {
  struct Case {
    std::function<Result<BrokerConnection>()> connect;
    std::string reply;
  };
  // One case returns a broker error and the other throws; the throw surfaces as a task join error.
  const std::vector<Case> cases{
      {[]() -> Result<BrokerConnection> { return fail(BrokerError::live_account_guard("L2", false)); },
       "Connection failed: live account guard: account L2 is not a paper account (paperMoney=Some(false)). Set "
       "allow_live = true to trade on live accounts."},
      {[]() -> Result<BrokerConnection> { throw std::runtime_error("boom"); },
       "Task join error: job failed with an exception: boom"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    auto o = options();
    o.dxtrade_connect = [&](const Config&) { return c.connect(); };
    CommandHarness h(dxtrade_config(), o);
    EXPECT_EQ(h.invoke("connect"), (CommandReply{true, false, c.reply}));
    EXPECT_EQ(h.invoke("get_state").text, R"({"connected":false,"account":null,"state":null})");
    EXPECT_TRUE(h.events().events().empty());
  }
  // No journal probe was created in either case, so the logger is not started when the connect
  // fails.
  EXPECT_EQ(journal(), nullptr);
}

TEST_F(ConnectTest, SuccessEmitsStatusThenStateTwiceThenStartsThePump) {
  // Positions set on the broker show up only in the second state-update, which comes from the
  // refresh after connecting.
  broker_->positions(std::vector<Position>{position("AAPL", 100)});
  auto& h = start_connected();
  auto events = h.events().events();
  ASSERT_EQ(h.event_names(), (std::vector<std::string>{"connection-status", "state-update", "state-update"}));
  EXPECT_EQ(events[0].payload, R"({"connected":true,"account":"A1","status":"Connected"})");
  // The first update is the broker's initial state, the second the one after the refresh.
  EXPECT_EQ(events[1].payload.find("\"symbol\":\"AAPL\""), std::string::npos);
  EXPECT_NE(events[2].payload.find("\"symbol\":\"AAPL\""), std::string::npos);
  EXPECT_EQ(get_state_connected(h), "true \"A1\"");
  std::vector<BrokerOp> ops;
  for (const auto& c : broker_->calls()) ops.push_back(c.op);
  // The refresh makes exactly these three broker calls in this order.
  EXPECT_EQ(ops, (std::vector<BrokerOp>{BrokerOp::GetPositions, BrokerOp::GetOrders, BrokerOp::RequestOrderHistory}));
}

// The reply's keys in their order around the state's own text, while connected and after a
// disconnect (which keeps the last state and its account).
TEST_F(ConnectTest, GetStateRepliesTheMarkTheAccountAndTheStateText) {
  broker_->close_stream_on_disconnect(false);
  broker_->set_lists_from_stream_only(true);
  AppState initial = account_state();
  auto& h = start_connected(initial);
  // The reply embeds app_state_json's text verbatim under "state", after connected and account.
  EXPECT_EQ(h.invoke("get_state").text, R"({"connected":true,"account":"A1","state":)" + app_state_json(initial) + "}");
  ASSERT_EQ(h.invoke("disconnect").text, "null");
  // Disconnect turns the flag false but keeps the account and the state text.
  EXPECT_EQ(h.invoke("get_state").text, R"({"connected":false,"account":"A1","state":)" + app_state_json(initial) + "}");
}

TEST_F(ConnectTest, SecondConnectWhileOneRunsIsRefused) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> entered;
  std::atomic<bool> first_call{true};
  auto o = options();
  queue_broker(broker_);
  auto inner = o.dxtrade_connect;
  // Only the first call sets entered, so a later call does not set the promise twice; every call
  // waits on released.
  o.dxtrade_connect = [&, inner, released](const Config& c) {
    if (first_call.exchange(false)) entered.set_value();
    released.wait();
    return inner(c);
  };
  CommandHarness h(dxtrade_config(), o);
  auto first = h.invoke_async("connect");
  entered.get_future().wait();
  // Refused at once while the first connect is held in its broker call.
  EXPECT_EQ(h.invoke("connect"), (CommandReply{true, false, "Connect already in progress"}));
  // get_version and get_state are not held up by the connect.
  EXPECT_EQ(h.invoke("get_version").text, R"x("0.9.310 (5e1d2a90)")x");
  // Nothing is stored until the held connect returns.
  EXPECT_EQ(get_state_connected(h), "false null");
  release.set_value();
  EXPECT_EQ(CommandHarness::wait(first), (CommandReply{true, true, "null"}));
  // Once it has ended, connecting again is allowed (it replaces the connection).
  EXPECT_EQ(h.invoke("connect").text, "null");
}

TEST_F(ConnectTest, ReplacingConnectClosesTheOldConnection) {
  auto old_broker = broker_;
  // The old stream stays open after its Disconnect, so the test can still push on it.
  old_broker->close_stream_on_disconnect(false);
  auto& h = start_connected();
  auto next = std::make_shared<FakeBroker>("next");
  AppState second = account_state();
  second.current_account = account("B1", true);
  queue_broker(next, second);
  ASSERT_EQ(h.invoke("connect").text, "null");

  EXPECT_EQ(old_broker->calls(BrokerOp::Disconnect).size(), 1u);
  // Replacing disconnects the old broker once and sends STOP on its journal.
  EXPECT_EQ(journal(0)->drain(), std::vector<std::string>{"STOP"});
  ASSERT_TRUE(next->wait_stream_started());
  EXPECT_EQ(get_state_connected(h), "true \"B1\"");

  // The old stream is still open, yet its pump applies nothing to the new state.
  Position stale = position("OLD", 5);
  // Pushed on the old stream, whose pump must drop its receiver instead of applying the positions.
  old_broker->push(events::Positions{"", {stale}});
  // Polls for up to 200 × 5 ms for the old pump to release its receiver.
  for (int i = 0; i < 200 && !old_broker->receiver_gone(); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(old_broker->receiver_gone());
  // Settling the new stream ensures any update that could carry OLD has already been recorded.
  settle(*next);
  EXPECT_EQ(h.invoke("get_state").text.find("OLD"), std::string::npos);
}

TEST_F(ConnectTest, JournalFailureStoresNothing) {
  // The journal start fails after the broker connects, so that broker must be disconnected again
  // and its stream never started.
  fail_journal_start("Failed to start order logger: disk full");
  queue_broker(broker_);
  auto& h = start();
  EXPECT_EQ(h.invoke("connect"), (CommandReply{true, false, "Failed to start order logger: disk full"}));
  EXPECT_EQ(broker_->calls(BrokerOp::Disconnect).size(), 1u);
  EXPECT_FALSE(broker_->wait_stream_started(50ms));
  EXPECT_EQ(h.invoke("get_state").text, R"({"connected":false,"account":null,"state":null})");
  // With nothing stored, placing an order is refused as not connected.
  EXPECT_EQ(h.invoke("place_order", R"({"symbol":"A","side":"BUY","orderType":"MARKET","quantity":1,"tif":"DAY"})")
                .text,
            "Not connected");
  EXPECT_TRUE(h.events().events().empty());
}

TEST_F(ConnectTest, DisconnectWithoutAConnection) {
  auto& h = start();
  EXPECT_EQ(h.invoke("disconnect"), (CommandReply{true, true, "null"}));
  ASSERT_EQ(h.events().events().size(), 1u);
  // Even with nothing to close, exactly one Disconnected status is emitted.
  EXPECT_EQ(h.events().events()[0],
            (RecordingSink::Event{"connection-status", R"({"connected":false,"account":null,"status":"Disconnected"})"}));
}

// A disconnect while a connect still waits for its broker finds nothing to close; the connect then
// stores its connection and the page's last word is Connected.
TEST_F(ConnectTest, DisconnectWhileTheConnectWaitsForItsBrokerClosesNothing) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> entered;
  auto o = options();
  queue_broker(broker_);
  auto inner = o.dxtrade_connect;
  o.dxtrade_connect = [&, inner, released](const Config& c) {
    entered.set_value();
    released.wait();
    return inner(c);
  };
  CommandHarness h(dxtrade_config(), o);
  auto connect = h.invoke_async("connect");
  entered.get_future().wait();
  // Runs while the connect is inside its broker call, so no connection is stored yet to close.
  EXPECT_EQ(h.invoke("disconnect").text, "null");
  release.set_value();
  EXPECT_EQ(CommandHarness::wait(connect).text, "null");

  // The broker never sees Disconnect; the connect stores it afterwards and stays connected.
  EXPECT_TRUE(broker_->calls(BrokerOp::Disconnect).empty());
  EXPECT_EQ(get_state_connected(h), "true \"A1\"");
  std::string last;
  // The last connection-status is what the page ends with.
  for (const auto& e : h.events().events()) {
    if (e.name == "connection-status") last = e.payload;
  }
  EXPECT_EQ(last, R"({"connected":true,"account":"A1","status":"Connected"})");
}

TEST_F(ConnectTest, DisconnectClosesBrokerPumpAndJournalAndKeepsTheState) {
  broker_->close_stream_on_disconnect(false);
  auto& h = start_connected();
  // The O1 batch is journaled and applied before the disconnect.
  push_and_settle(events::Orders{"A1", {order("O1")}}, *broker_);
  EXPECT_EQ(h.invoke("disconnect").text, "null");

  EXPECT_EQ(broker_->calls(BrokerOp::Disconnect).size(), 1u);
  // O1 then STOP, in that order.
  EXPECT_EQ(journal()->drain(), (std::vector<std::string>{"A1:O1", "STOP"}));
  EXPECT_EQ(h.event_names().back(), "connection-status");
  EXPECT_EQ(get_state_connected(h), "false \"A1\"");
  EXPECT_NE(h.invoke("get_state").text.find("\"orderId\":\"O1\""), std::string::npos);

  // The stream is still open: an event now is neither journaled nor applied, and the pump ends.
  size_t before = h.events().events().size();
  broker_->push(events::Orders{"A1", {order("O2")}});
  for (int i = 0; i < 200 && !broker_->receiver_gone(); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(broker_->receiver_gone());
  EXPECT_EQ(h.events().events().size(), before);
  EXPECT_EQ(journal()->drain(), std::vector<std::string>{});
  EXPECT_EQ(h.invoke("get_state").text.find("O2"), std::string::npos);
  // Nothing was written to standard error.
  EXPECT_TRUE(lines_.raw().empty());
}

TEST_F(ConnectTest, ShutdownStopsTheStoredJournal) {
  auto& h = start_connected();
  // With the probe's own sender dropped, STOP can come only from the stored journal sender when
  // shutdown runs.
  journal()->release_own_sender();
  h.app().shutdown(50ms);
  EXPECT_EQ(journal()->drain(), std::vector<std::string>{"STOP"});
}

}  // namespace
}  // namespace quillmar::testing
