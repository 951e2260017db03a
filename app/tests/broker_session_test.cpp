#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command_fixture.hpp"
#include "json/read.hpp"

namespace quillmar::testing {
namespace {

// Commands that finish after the connection they began on has changed: each is held at the fake
// broker while another command changes the connection, then released.
using SessionTest = CommandTest;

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

}  // namespace
}  // namespace quillmar::testing
