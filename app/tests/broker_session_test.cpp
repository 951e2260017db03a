#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "command_fixture.hpp"
#include "json/read.hpp"

namespace quillmar::testing {
namespace {

// Commands that finish after the connection they began on has changed: each is held at the fake
// broker while another command changes the connection, then released.
class SessionTest : public CommandTest {
 protected:
  // A harness whose connects call `step` after each field they store.
  CommandHarness& start_with_store_step(std::function<void(std::string_view field)> step,
                                        Config config = dxtrade_config()) {
    app::AppOptions o = options();
    o.store_step = std::move(step);
    harness_ = std::make_unique<CommandHarness>(std::move(config), std::move(o));
    return *harness_;
  }
};

const std::string kDisconnected = R"({"connected":false,"account":null,"status":"Disconnected"})";

std::string last_status(CommandHarness& h) {
  std::string last;
  for (const auto& e : h.events().events()) {
    if (e.name == "connection-status") last = e.payload;
  }
  return last;
}

// "connected account | order ids" of get_state.
std::string state_of(CommandHarness& h) {
  auto reply = json::parse(h.invoke("get_state").text);
  if (!reply) return "unreadable";
  std::string out = (*reply)["connected"].dump() + " " + (*reply)["account"].dump() + " |";
  for (const auto& o : (*reply)["state"]["orders"]) out += " " + o["orderId"].get<std::string>();
  return out;
}

std::string last_state_update(CommandHarness& h) {
  std::string last;
  for (const auto& e : h.events().events()) {
    if (e.name == "state-update") last = e.payload;
  }
  return last;
}

// A refresh whose order fetch is still running while the account is switched: its lists belong
// to the old account and are neither applied nor journaled under the new one.
TEST_F(SessionTest, ListsOfARefreshThatOutlivedASwitchAreDropped) {
  AppState initial = account_state();
  initial.accounts.push_back(account("A2", true));
  auto& h = start_connected(initial);
  ASSERT_EQ(journal()->drain(), std::vector<std::string>{});

  auto held = broker_->gate_next(BrokerOp::GetOrders);
  // The held fetch takes its list last: the switch's own refresh takes the first one.
  broker_->orders(std::vector<Order>{order("ORD-of-A2")});
  broker_->orders(std::vector<Order>{order("ORD-of-A1")});
  auto refresh = h.invoke_async("refresh");
  ASSERT_TRUE(held->wait_entered());

  EXPECT_EQ(h.invoke("switch_account", R"({"accountId":"A2"})").text, "null");
  EXPECT_EQ(state_of(h), "true \"A2\" | ORD-of-A2");
  held->open();
  EXPECT_EQ(CommandHarness::wait(refresh).text, "null");

  EXPECT_EQ(state_of(h), "true \"A2\" | ORD-of-A2");
  EXPECT_EQ(last_state_update(h).find("ORD-of-A1"), std::string::npos);
  EXPECT_EQ(journal()->drain(), std::vector<std::string>{"A2:ORD-of-A2"});
}

// A switch that completes after a disconnect: the page is not told "Connected".
TEST_F(SessionTest, SwitchThatOutlivedItsConnectionEmitsNoStatus) {
  AppState initial = account_state();
  initial.accounts.push_back(account("A2", true));
  auto& h = start_connected(initial);

  auto held = broker_->gate_next(BrokerOp::SwitchAccount);
  auto sw = h.invoke_async("switch_account", R"({"accountId":"A2"})");
  ASSERT_TRUE(held->wait_entered());
  EXPECT_EQ(h.invoke("disconnect").text, "null");
  held->open();
  CommandHarness::wait(sw);

  EXPECT_EQ(last_status(h), kDisconnected);
  EXPECT_EQ(state_of(h).substr(0, 6), "false ");
  EXPECT_EQ(h.invoke("place_order", R"({"symbol":"A","side":"BUY","orderType":"MARKET","quantity":1,"tif":"DAY"})")
                .text,
            "Not connected");
}

// A disconnect whose broker is slow to close while a new connect completes: the page keeps the
// new connection's "Connected".
TEST_F(SessionTest, SlowDisconnectDoesNotReportTheNextConnectionGone) {
  auto& h = start_connected();
  auto next = std::make_shared<FakeBroker>("next");
  AppState second = account_state();
  second.current_account = account("B1", true);
  queue_broker(next, second);

  auto held = broker_->gate_next(BrokerOp::Disconnect);
  auto disconnect = h.invoke_async("disconnect");
  ASSERT_TRUE(held->wait_entered());
  ASSERT_EQ(h.invoke("connect").text, "null");
  ASSERT_TRUE(next->wait_stream_started());
  held->open();
  EXPECT_EQ(CommandHarness::wait(disconnect).text, "null");

  EXPECT_EQ(last_status(h), R"({"connected":true,"account":"B1","status":"Connected"})");
  EXPECT_EQ(state_of(h), "true \"B1\" |");
  EXPECT_EQ(h.invoke("place_order", R"({"symbol":"A","side":"BUY","orderType":"MARKET","quantity":1,"tif":"DAY"})")
                .text,
            "\"OK\"");
  // The new connection's pump still applies its events.
  push_and_settle(events::Orders{"B1", {order("O-B1")}}, *next);
  EXPECT_EQ(state_of(h), "true \"B1\" | O-B1");
}

// Waits (bounded) until `done` holds; false if it never did.
template <class F>
bool eventually(F done) {
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

const char* const kPlaceOrder = R"({"symbol":"A","side":"BUY","orderType":"MARKET","quantity":1,"tif":"DAY"})";

// The fields a connect stores, in its order.
const std::vector<std::string> kStoredFields = {"broker", "app_state", "connected", "pump_stop", "order_journal"};

// A disconnect that lands between two of the fields a connect stores: the store and the close must
// not interleave. Left to run there, the close clears the fields written so far and the store then
// writes the rest for a closed connection (get_state "connected" while every command answers "Not
// connected" and the page can never be told Disconnected). The end must be the disconnect's.
TEST_F(SessionTest, ADisconnectThatLandsInAConnectsStoreEndsDisconnected) {
  for (size_t i = 0; i < kStoredFields.size(); ++i) {
    const std::string& field = kStoredFields[i];
    SCOPED_TRACE(field);
    auto broker = std::make_shared<FakeBroker>(field);
    // The stream stays open after the disconnect, so only the stop can end a pump.
    broker->close_stream_on_disconnect(false);
    queue_broker(broker);
    std::future<CommandReply> disconnect;
    auto& h = start_with_store_step([&](std::string_view written) {
      if (written != field || disconnect.valid()) return;
      disconnect = harness_->invoke_async("disconnect");
      // Unhindered, the disconnect runs to its end right here; a store that excludes it makes it
      // wait until every field is written.
      (void)disconnect.wait_for(300ms);
    });

    EXPECT_EQ(h.invoke("connect").text, "null");
    ASSERT_TRUE(disconnect.valid());
    EXPECT_EQ(CommandHarness::wait(disconnect).text, "null");

    EXPECT_EQ(last_status(h), kDisconnected);
    EXPECT_EQ(state_of(h), "false \"A1\" |");
    EXPECT_EQ(h.invoke("place_order", kPlaceOrder).text, "Not connected");
    EXPECT_EQ(broker->calls(BrokerOp::Disconnect).size(), 1u);
    const std::vector<std::string> journaled = journal(i)->drain();
    EXPECT_TRUE(!journaled.empty() && journaled.back() == "STOP");
    // No pump runs on for the closed connection.
    EXPECT_TRUE(eventually([&] { return !broker->wait_stream_started(0ms) || broker->receiver_gone(); }));
    // A later disconnect still tells the page.
    const size_t statuses = count("connection-status");
    EXPECT_EQ(h.invoke("disconnect").text, "null");
    EXPECT_EQ(count("connection-status"), statuses + 1);
    EXPECT_EQ(last_status(h), kDisconnected);
  }
}

// A switch that reached the new broker before the connect had stored its state would move the
// broker to another account while the state stays on the initial one, and every later refresh
// would journal that account's orders under the initial one. Until its store is done a connection
// serves no command, as before the connect.
TEST_F(SessionTest, NoCommandReachesABrokerWhoseStoreIsUnfinished) {
  AppState initial = account_state();
  initial.accounts.push_back(account("A2", true));
  // Without a state stored yet, the live-account guard would refuse the switch before the broker.
  Config config = dxtrade_config();
  config.account.allow_live = true;
  for (const std::string& field : kStoredFields) {
    SCOPED_TRACE(field);
    auto broker = std::make_shared<FakeBroker>(field);
    queue_broker(broker, initial);
    std::vector<std::string> replies;
    auto& h = start_with_store_step([&](std::string_view written) {
      if (written != field) return;
      replies.push_back(harness_->invoke("switch_account", R"({"accountId":"A2"})").text);
      replies.push_back(harness_->invoke("place_order", kPlaceOrder).text);
    }, config);

    ASSERT_EQ(h.invoke("connect").text, "null");
    EXPECT_EQ(replies, (std::vector<std::string>{"Not connected", "Not connected"}));
    EXPECT_TRUE(broker->calls(BrokerOp::SwitchAccount).empty());
    EXPECT_TRUE(broker->calls(BrokerOp::PlaceOrder).empty());
    EXPECT_EQ(state_of(h), "true \"A1\" |");
  }
}

// A switch that completes between a connect's store and its "Connected": the page's last status
// names the account the state is on, not the one the connect began with.
TEST_F(SessionTest, TheConnectsStatusNamesTheAccountTheStateIsOn) {
  AppState initial = account_state();
  initial.accounts.push_back(account("A2", true));
  queue_broker(broker_, initial);
  auto& h = start_with_store_step([&](std::string_view step) {
    if (step == "done") {
      EXPECT_EQ(harness_->invoke("switch_account", R"({"accountId":"A2"})").text, "null");
    }
  });
  ASSERT_EQ(h.invoke("connect").text, "null");
  EXPECT_EQ(last_status(h), R"({"connected":true,"account":"A2","status":"Connected"})");
  EXPECT_EQ(state_of(h), "true \"A2\" |");
}

// Once a disconnect has begun closing the broker, commands answer as with no broker stored, even
// while the broker is still closing: an order sent now would be answered but its updates never
// applied or journaled.
TEST_F(SessionTest, NoCommandReachesABrokerWhoseCloseHasBegun) {
  AppState initial = account_state();
  initial.accounts.push_back(account("A2", true));
  broker_->positions(std::vector<Position>{position("AAPL", 10.0)});
  auto& h = start_connected(initial);

  auto held = broker_->gate_next(BrokerOp::Disconnect);
  auto disconnect = h.invoke_async("disconnect");
  ASSERT_TRUE(held->wait_entered());
  const size_t calls = broker_->calls().size();

  struct Case {
    const char* command;
    const char* args;
  };
  const Case cases[] = {
      {"place_order", kPlaceOrder},
      {"cancel_order", R"({"orderChainId":"c1"})"},
      {"close_position", R"({"positionCode":"P1","symbol":"AAPL"})"},
      {"close_symbol_position", R"({"symbol":"AAPL","fraction":1})"},
      {"search_symbol", R"({"query":"ZZZ"})"},
      {"subscribe_quotes", R"({"symbols":["AAPL"]})"},
      {"switch_account", R"({"accountId":"A2"})"},
      {"request_short_locate", R"({"symbol":"AAPL","quantity":100,"destination":"D1"})"},
      {"accept_short_locate", R"({"locateId":"L1"})"},
      {"decline_short_locate", R"({"locateId":"L1"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(h.invoke(c.command, c.args).text, "Not connected") << c.command;
  EXPECT_EQ(h.invoke("refresh").text, "null");
  EXPECT_EQ(broker_->calls().size(), calls);

  held->open();
  EXPECT_EQ(CommandHarness::wait(disconnect).text, "null");
  EXPECT_EQ(last_status(h), kDisconnected);
}

// A closed connection keeps nothing of its adapter (for DXtrade: the web session with its cookies
// and token) while the page keeps showing its last state.
TEST_F(SessionTest, ADisconnectReleasesTheAdapterAndKeepsTheLastState) {
  auto broker = std::make_shared<FakeBroker>();
  std::weak_ptr<FakeBroker> adapter = broker;
  app::AppOptions o = options();
  o.dxtrade_connect = [&broker](const Config&) -> Result<BrokerConnection> {
    // Handed over whole: from here on only the command layer holds it.
    return std::exchange(broker, nullptr)->connection(account_state());
  };
  harness_ = std::make_unique<CommandHarness>(dxtrade_config(), o);
  auto& h = *harness_;
  ASSERT_EQ(h.invoke("connect").text, "null");
  ASSERT_TRUE(adapter.lock()->wait_stream_started());

  EXPECT_EQ(h.invoke("disconnect").text, "null");
  EXPECT_TRUE(eventually([&] { return adapter.expired(); }));
  EXPECT_EQ(state_of(h), "false \"A1\" |");
}

}  // namespace
}  // namespace quillmar::testing
