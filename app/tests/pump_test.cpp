/*
 * Checks what broker events sent through the pump do to the page and to the journal. Each test
 * starts a connected CommandTest harness and pushes events with push_and_settle. It then compares
 * the event names recorded after a saved count, the journal's drained lines and the debug lines.
 * Losing the stream, or failing to start it, ends in a connection-status disconnect. The last test
 * uses the pump_applied_step option hook to run a refresh between the pump applying an order
 * update and sending the state.
 */
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command_fixture.hpp"
#include "config/diag.hpp"
#include "json/read.hpp"

namespace quillmar::testing {
namespace {

using PumpTest = CommandTest;

// Fills every field the merged page payload is later compared against, so a partial update can be
// seen to keep them.
ShortLocateRequest locate(std::string id, ShortLocateStatus status) {
  ShortLocateRequest r;
  r.id = std::move(id);
  r.symbol = "GME";
  r.destination = "LOC1";
  r.requested_quantity = 100;
  r.status = status;
  r.created_at = "2026-01-02T15:00:00Z";
  return r;
}

// The harness stays connected across cases, so state carries over: "empty orders" runs after
// "orders" and empties O1 and O2 for A1.
TEST_F(PumpTest, WhatEachEventSendsToThePageAndTheJournal) {
  struct Case {
    std::string name;
    BrokerEvent event;
    std::vector<std::string> page_events;  // before the settle marker's update
    std::vector<std::string> journal;
  };
  std::vector<Case> cases;
  cases.push_back({"heartbeat", events::Heartbeat{}, {}, {}});
  cases.push_back({"depth", events::DepthUpdate{"AAPL", {}, {}}, {}, {}});
  cases.push_back({"trade", events::Trade{"AAPL", 1, 2.0, 3.0, "X"}, {}, {}});
  cases.push_back({"destinations", events::ShortLocateDestinations{{"LOC1", "LOC2"}}, {"short-locate-destinations"}, {}});
  cases.push_back({"locate", events::ShortLocateUpdate{locate("L1", ShortLocateStatus::Pending), std::nullopt},
                   {"short-locate-update", "state-update"}, {}});
  // The journal records an applied order list as "account:ids", here "A1:O1,O2"; an empty list
  // journals nothing.
  cases.push_back({"orders", events::Orders{"A1", {order("O1"), order("O2")}}, {"state-update"}, {"A1:O1,O2"}});
  cases.push_back({"empty orders", events::Orders{"A1", {}}, {"state-update"}, {}});
  // A list for an account that is not current is journaled but sends no page event.
  cases.push_back({"other account", events::Orders{"B9", {order("O3")}}, {}, {"B9:O3"}});

  auto& h = start_connected();
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Taking the count first lets names_after see only this case's events.
    size_t before = h.events().events().size();
    push_and_settle(std::move(c.event), *broker_);
    auto names = names_after(before);
    names.pop_back();  // the settle marker's own update
    EXPECT_EQ(names, c.page_events);
    EXPECT_EQ(journal()->drain(), c.journal);
  }
  auto events = h.events().events();
  // Only the destinations case sends this event, and its payload is the destination list as a JSON
  // array.
  for (const auto& e : events) {
    if (e.name == "short-locate-destinations") {
      EXPECT_EQ(e.payload, R"(["LOC1","LOC2"])");
    }
  }
  // The empty list emptied the current account's orders; the other account's list changed nothing.
  EXPECT_EQ(h.invoke("get_state").text.find("\"orderId\""), std::string::npos);
  // The command answers from the destinations that the event left in the state.
  EXPECT_EQ(h.invoke("get_short_locate_destinations").text, R"(["LOC1","LOC2"])");
}

// The second update marks only status and quote as carried, so the page must see the first
// update's symbol, destination, quantity and creation time merged with them.
TEST_F(PumpTest, PartialLocateUpdateReachesThePageMerged) {
  auto& h = start_connected();
  push_and_settle(events::ShortLocateUpdate{locate("L1", ShortLocateStatus::Pending), std::nullopt}, *broker_);
  ShortLocateRequest partial;
  partial.id = "L1";
  partial.status = ShortLocateStatus::Quoted;
  partial.quote = ShortLocateQuote{100, 0.02, 2.0, "2026-01-02T15:05:00Z"};
  events::ShortLocateFields carried;
  carried.status = true;
  carried.quote = true;
  push_and_settle(events::ShortLocateUpdate{partial, carried}, *broker_);

  std::vector<std::string> payloads;
  for (const auto& e : h.events().events()) {
    if (e.name == "short-locate-update") payloads.push_back(e.payload);
  }
  // One short-locate-update per pushed locate event.
  ASSERT_EQ(payloads.size(), 2u);
  EXPECT_EQ(payloads[1],
            R"({"id":"L1","symbol":"GME","requestedQuantity":100,"destination":"LOC1","status":"QUOTED",)"
            R"("quote":{"availableQuantity":100,"ratePerShare":0.02,"totalCost":2.0,"expiresAt":"2026-01-02T15:05:00Z"},)"
            R"("createdAt":"2026-01-02T15:00:00Z"})");
}

// Closing the stream sends exactly one connection-status, disconnects the broker once and journals
// STOP.
TEST_F(PumpTest, LostStreamIsReportedAsADisconnect) {
  auto& h = start_connected();
  size_t before = h.events().events().size();
  broker_->close_stream();
  ASSERT_TRUE(h.events().wait_for("connection-status", 2));
  EXPECT_EQ(names_after(before), std::vector<std::string>{"connection-status"});
  EXPECT_EQ(h.events().events().back().payload, R"({"connected":false,"account":null,"status":"Disconnected"})");
  EXPECT_EQ(lines_.raw(), std::vector<std::string>{"[gui-ws] event stream ended"});
  EXPECT_EQ(broker_->calls(BrokerOp::Disconnect).size(), 1u);
  EXPECT_EQ(journal()->drain(), std::vector<std::string>{"STOP"});
  auto state = h.invoke("get_state").text;
  // rfind at 0 is a prefix test: the stored state still names A1, although the connection-status
  // payload showed a null account.
  EXPECT_EQ(state.rfind(R"({"connected":false,"account":"A1",)", 0), 0u) << state;
  // Commands that need a broker answer "Not connected" until connect is invoked again.
  EXPECT_EQ(h.invoke("cancel_order", R"({"orderChainId":"c"})").text, "Not connected");
  // The trader connects again by hand.
  EXPECT_EQ(h.invoke("connect").text, "null");
}

// The stream fails at start, so the harness sees the connect's status and two state updates before
// the closing connection-status, and logs the same line as for a lost stream.
TEST_F(PumpTest, StreamThatCannotStartIsReportedLikeALostOne) {
  broker_->fail_start(BrokerError::websocket("reset"));
  auto& h = start_connected_without_stream();
  ASSERT_TRUE(h.events().wait_for("connection-status", 2));
  EXPECT_EQ(h.event_names(),
            (std::vector<std::string>{"connection-status", "state-update", "state-update", "connection-status"}));
  EXPECT_EQ(lines_.raw(), std::vector<std::string>{"[gui-ws] event stream ended"});
}

TEST_F(PumpTest, DebugLinesShowTheEventCutToTwoHundredCharacters) {
  DebugLinesOn debug;
  start_connected();
  lines_.clear();
  // Symbol and description are both long, so the event text must be cut.
  Instrument wide = instrument("AAPL", "1", std::string(300, 'x'));
  wide.description = "\u00e9" + std::string(300, 'y');  // a two-byte character first
  push_and_settle(events::Instruments{{wide}}, *broker_);
  push_and_settle(events::Heartbeat{}, *broker_);

  std::vector<std::string> pump;
  for (const auto& l : lines_.raw()) {
    if (l.rfind("[gui-ws] ", 0) == 0) pump.push_back(l);
  }
  ASSERT_FALSE(pump.empty());
  const std::string& first = pump[0];
  const std::string prefix = "[gui-ws] event=";
  ASSERT_EQ(first.rfind(prefix, 0), 0u);
  const size_t end = first.find(" applied=true account_before=Some(\"A1\") account_after=Some(\"A1\")");
  ASSERT_NE(end, std::string::npos) << first;
  // The event text is the slice between "event=" and the applied= suffix.
  const std::string text = first.substr(prefix.size(), end - prefix.size());
  EXPECT_EQ(text.size(), 201u);  // 200 characters, one of them two bytes
  EXPECT_EQ(text.rfind("Instruments", 0), 0u);
  // The instruments event changes no positions or orders, so the emission summary counts zero of
  // each.
  EXPECT_EQ(pump[1], "[gui-ws] emitting state-update: account=Some(\"A1\") metrics=false positions=0 orders=0");
  bool heartbeat = false;
  for (const auto& l : pump) {
    // A heartbeat changes nothing, so it is logged as applied=false.
    heartbeat = heartbeat || l == "[gui-ws] event=Heartbeat applied=false account_before=Some(\"A1\") "
                                  "account_after=Some(\"A1\")";
  }
  EXPECT_TRUE(heartbeat);
}

// A refresh that applies its lists after the pump applied an order update and before it sent the
// state: the page still hears the update. (With Interactive Brokers: the fill of an order that the
// refresh's fetch no longer lists, because it filled meanwhile.)
TEST_F(PumpTest, AnUpdateReachesThePageThoughARefreshIsAppliedBeforeItIsSent) {
  std::atomic<bool> armed{false};
  app::AppOptions o = options();
  // The hook runs after the pump applied an event and before it sent the state; exchange(false)
  // makes it fire once, so the refresh it runs and later applies do not fire it again.
  o.pump_applied_step = [&] {
    if (armed.exchange(false)) {
      EXPECT_EQ(harness_->invoke("refresh").text, "null");
    }
  };
  queue_broker(broker_);
  // The harness is built by hand so that the hook can be passed in its options.
  harness_ = std::make_unique<CommandHarness>(dxtrade_config(), std::move(o));
  connect_ok();
  push_and_settle(events::Orders{"A1", {order("X")}}, *broker_);

  Order filled = order("X");
  filled.status = "FILLED";
  // The refresh's fetch lists only Y; X is absent, as an order that filled meanwhile would be.
  broker_->orders(std::vector<Order>{order("Y")});
  // Armed only now, so the first push of X did not trigger a refresh.
  armed = true;
  push_and_settle(events::Orders{"A1", {filled}}, *broker_);

  bool heard = false;
  for (const auto& e : harness_->events().events()) {
    if (e.name != "state-update") continue;
    auto update = json::parse(e.payload);
    ASSERT_TRUE(update);
    // Any state-update showing X as FILLED counts, whichever one it was.
    for (const auto& shown : (*update)["state"]["orders"]) {
      heard = heard || (shown["orderId"] == "X" && shown["status"] == "FILLED");
    }
  }
  EXPECT_TRUE(heard);
  // First push, then the fill, then the refresh's list.
  EXPECT_EQ(journal()->drain(), (std::vector<std::string>{"A1:X", "A1:X", "A1:Y"}));
}

}  // namespace
}  // namespace quillmar::testing
