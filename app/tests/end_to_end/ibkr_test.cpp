#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app_options.hpp"
#include "journal/order_journal.hpp"
#include "journal/sqlite.hpp"
#include "json/read.hpp"
#include "testing/command_harness.hpp"
#include "testing/fake_tws.hpp"
#include "testing/settings_folder.hpp"
#include "testing/tws_fixtures.hpp"

namespace quillmar::testing {
namespace {

using namespace std::chrono_literals;
namespace fx = tws_fx;

// True once a recorded state-update holds every one of `texts`.
bool wait_state_with(CommandHarness& h, const std::vector<std::string>& texts) {
  return h.events().wait_until([&](const std::vector<RecordingSink::Event>& events) {
    for (const auto& e : events) {
      if (e.name != "state-update") continue;
      bool all = true;
      for (const auto& t : texts) all = all && e.payload.find(t) != std::string::npos;
      if (all) return true;
    }
    return false;
  });
}

// The status of order `id` in a state's order list; empty when the list does not hold it.
std::string status_in(const json::Json& state, int id) {
  std::string status;
  if (!state.is_object() || !state.contains("orders")) return status;
  for (const auto& shown : state["orders"]) {
    if (shown["orderId"] == std::to_string(id) && shown["status"].is_string()) status = shown["status"];
  }
  return status;
}

// The status of order `id` in the last state-update that lists it; empty when none does.
std::string page_status(const CommandHarness& h, int id) {
  std::string status;
  for (const auto& e : h.events().events()) {
    if (e.name != "state-update") continue;
    auto update = json::parse(e.payload);
    if (!update) continue;
    if (std::string shown = status_in((*update)["state"], id); !shown.empty()) status = shown;
  }
  return status;
}

// The status of order `id` in the state get_state replies; empty when the state does not list it.
std::string state_status(CommandHarness& h, int id) {
  auto reply = json::parse(h.invoke("get_state").text);
  return reply ? status_in((*reply)["state"], id) : std::string();
}

// The status of the journal's last row for order `id` once every logger has written its queue.
std::string journal_status(const std::filesystem::path& folder, int id) {
  if (!journal::wait_for_order_loggers(10s)) return "<logger still running>";
  auto db = journal::sqlite::Connection::open((folder / "quillmar" / "orders.db").string(), 5000ms);
  if (!db) return "<" + db.error() + ">";
  const std::string last = fmt::format("SELECT status FROM orders WHERE order_id = '{}' ORDER BY id DESC LIMIT 1", id);
  auto status = db->query_text(last.c_str());
  if (!status || !*status) return "<no row>";
  return **status;
}

// Order `id` is FILLED in the state, in the last state-update that lists it and, once the trader
// has disconnected and the harness is gone, in the journal's last row for it.
void expect_filled_everywhere(std::unique_ptr<CommandHarness>& h, const std::filesystem::path& folder, int id) {
  SCOPED_TRACE(id);
  EXPECT_EQ(state_status(*h, id), "FILLED");
  EXPECT_EQ(page_status(*h, id), "FILLED");
  EXPECT_EQ(h->invoke("disconnect").text, "null");
  h.reset();
  EXPECT_EQ(journal_status(folder, id), "FILLED");
}

// The open order TWS reports for the order of a placeOrder request.
fx::OpenOrderSpec placed_order(const TwsFields& req) {
  fx::OpenOrderSpec spec;
  spec.order_id = std::stoi(req[1]);
  spec.symbol = req[3];
  spec.action = req[16];
  spec.quantity = req[17];
  spec.order_type = req[18];
  spec.limit_price = req[19];
  spec.account = req[23];
  return spec;
}

// The connect command runs the real Interactive Brokers connect with its real waits: the fake TWS
// answers at once, so none of them is reached.
class IbkrEndToEnd : public SettingsFolderTest {
 protected:
  static Config config_for(const FakeTws& tws) {
    Config c;
    c.broker.broker_type = BrokerType::Ibkr;
    c.broker.gateway_address = tws.address();
    c.broker.client_id = 11;
    return c;
  }
  static app::AppOptions options() {
    app::AppOptions o;
    o.pump_receive_timeout = 50ms;
    return o;
  }
};

TEST_F(IbkrEndToEnd, PlaceAnOrderAndFollowItThroughTheCommands) {
  FakeTwsOptions o;
  o.managed_accounts = "DU111,DU222";
  o.next_valid_id = 40;
  FakeTws tws(o);
  // TWS answers every order with its open order and a first status, as it does for a new order;
  // orders for TSLA it refuses.
  tws.answer(3, [](const TwsFields& req) {
    fx::OpenOrderSpec spec = placed_order(req);
    if (spec.symbol == "TSLA") {
      spec.status = "PendingSubmit";
      return std::vector<TwsFields>{fx::open_order(178, spec),
                                    fx::error(178, spec.order_id, 201, "Order rejected - reason:No trading permissions")};
    }
    spec.status = "PreSubmitted";
    return std::vector<TwsFields>{fx::open_order(178, spec), fx::order_status(spec.order_id, "PreSubmitted", "0",
                                                                              spec.quantity, "0")};
  });
  auto h = std::make_unique<CommandHarness>(config_for(tws), options());

  // Connect: status, the initial state, the state after the refresh (positions and open orders).
  ASSERT_EQ(h->invoke("connect"), (CommandReply{true, true, "null"}));
  ASSERT_EQ(h->event_names(), (std::vector<std::string>{"connection-status", "state-update", "state-update"}));
  EXPECT_EQ(h->events().events()[0].payload, R"({"connected":true,"account":"DU111","status":"Connected"})");

  // The order goes out with the adapter's account; its status comes back on the order stream.
  EXPECT_EQ(h->invoke("place_order",
                      R"({"symbol":"AAPL","side":"buy","orderType":"LIMIT","quantity":10,"price":150.25,"tif":"gtc"})"),
            (CommandReply{true, true, R"("Order 40 submitted")"}));
  ASSERT_TRUE(tws.wait_for(3));
  const TwsFields sent = tws.received(3)[0];
  EXPECT_EQ((TwsFields{sent[1], sent[3], sent[16], sent[17], sent[18], sent[19], sent[21], sent[23]}),
            (TwsFields{"40", "AAPL", "BUY", "10", "LMT", "150.25", "GTC", "DU111"}));
  ASSERT_TRUE(wait_state_with(*h, {R"("orderId":"40")", R"("status":"PENDING")"}));
  ASSERT_TRUE(tws.push({fx::order_status(40, "Filled", "10", "0", "150.2")}));
  ASSERT_TRUE(wait_state_with(*h, {R"("orderId":"40")", R"("status":"FILLED")", R"("averagePrice":150.2)"}));

  // A refused order: the trader reads TWS's reason on the order.
  EXPECT_EQ(h->invoke("place_order", R"({"symbol":"TSLA","side":"SELL","orderType":"MARKET","quantity":1,"tif":"DAY"})")
                .text,
            R"("Order 41 submitted")");
  ASSERT_TRUE(wait_state_with(*h, {R"("orderId":"41")", R"("rejectReason":"No trading permissions")"}));

  // Arguments the adapter refuses never reach TWS.
  CommandReply bad = h->invoke("place_order", R"({"symbol":"AAPL","side":"xyz","orderType":"MARKET","quantity":1,"tif":"DAY"})");
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.text.find("Unsupported side: xyz"), std::string::npos) << bad.text;
  EXPECT_EQ(tws.received(3).size(), 2u);

  // Disconnect closes the TWS connection, and the journal holds the orders the stream reported.
  EXPECT_EQ(h->invoke("disconnect").text, "null");
  EXPECT_TRUE(tws.wait_until([&] { return tws.connections().at(0).ended; }));
  h.reset();
  ASSERT_TRUE(journal::wait_for_order_loggers(10s));
  auto db = journal::sqlite::Connection::open((folder() / "quillmar" / "orders.db").string(), 5000ms);
  ASSERT_TRUE(db) << db.error();
  auto ids = db->query_text("SELECT group_concat(order_id, ',') FROM "
                            "(SELECT DISTINCT order_id FROM orders WHERE account_id = 'DU111' ORDER BY order_id)");
  ASSERT_TRUE(ids && *ids);
  EXPECT_EQ(**ids, "40,41");
}

// TWS pushes the fill of a working order while a refresh fetches the open orders: between that
// order's own answers, or for an order the fetch no longer lists because it filled just before.
// Either way the state no longer shows it WORKING and the journal's last row for it is FILLED;
// an order the fetch lists reaches the page FILLED with the refresh.
TEST_F(IbkrEndToEnd, AFillPushedDuringARefreshReachesThePageAndTheJournal) {
  struct Case {
    const char* name;
    int order_id;
    bool listed;
  };
  for (const Case& c : {Case{"listed by the fetch", 40, true}, Case{"no longer listed", 50, false}}) {
    SCOPED_TRACE(c.name);
    FakeTwsOptions o;
    o.next_valid_id = c.order_id;
    FakeTws tws(o);
    // A new limit order is working at once.
    tws.answer(3, [](const TwsFields& req) {
      const fx::OpenOrderSpec spec = placed_order(req);
      return std::vector<TwsFields>{fx::open_order(178, spec),
                                    fx::order_status(spec.order_id, "Submitted", "0", spec.quantity, "0")};
    });
    auto h = std::make_unique<CommandHarness>(config_for(tws), options());
    ASSERT_EQ(h->invoke("connect").text, "null");
    ASSERT_EQ(h->invoke("place_order",
                        R"({"symbol":"AAPL","side":"BUY","orderType":"LIMIT","quantity":10,"price":150.25,"tif":"DAY"})")
                  .text,
              fmt::format(R"("Order {} submitted")", c.order_id));
    const std::string id = fmt::format(R"("orderId":"{}")", c.order_id);
    // Its status too, so no update of the placement is still on its way when the refresh runs.
    ASSERT_TRUE(wait_state_with(*h, {id, R"("status":"WORKING")", R"("remainingQuantity":10.0)"}));

    // The refresh's answers: the order as placed, and TWS's push of its fill among them.
    ASSERT_TRUE(tws.wait_for(3));
    const fx::OpenOrderSpec placed = placed_order(tws.received(3)[0]);
    tws.answer(16, [c, placed](const TwsFields&) {
      const TwsFields fill = fx::order_status(c.order_id, "Filled", "10", "0", "150.2");
      if (!c.listed) return std::vector<TwsFields>{fill, fx::open_order_end()};
      return std::vector<TwsFields>{fx::open_order(178, placed),
                                    fx::order_status(c.order_id, "Submitted", "0", "10", "0"), fill,
                                    fx::open_order_end()};
    });
    ASSERT_EQ(h->invoke("refresh").text, "null");
    EXPECT_EQ(h->invoke("get_state").text.find(R"("status":"WORKING")"), std::string::npos);
    if (c.listed) {
      EXPECT_TRUE(wait_state_with(*h, {id, R"("status":"FILLED")", R"("averagePrice":150.2)"}));
    }

    // An order TWS reports next follows the fill on the order stream: once the page has it, the
    // pump has handed the journal everything before it.
    fx::OpenOrderSpec next;
    next.order_id = c.order_id + 1;
    next.status = "PreSubmitted";
    ASSERT_TRUE(tws.push({fx::open_order(178, next)}));
    ASSERT_TRUE(wait_state_with(*h, {fmt::format(R"("orderId":"{}")", next.order_id)}));
    EXPECT_EQ(h->invoke("disconnect").text, "null");
    h.reset();
    ASSERT_TRUE(journal::wait_for_order_loggers(10s));
    auto db = journal::sqlite::Connection::open((folder() / "quillmar" / "orders.db").string(), 5000ms);
    ASSERT_TRUE(db) << db.error();
    const std::string last =
        fmt::format("SELECT status FROM orders WHERE order_id = '{}' ORDER BY id DESC LIMIT 1", c.order_id);
    auto status = db->query_text(last.c_str());
    ASSERT_TRUE(status && *status);
    EXPECT_EQ(**status, "FILLED");
  }
}

// TWS pushes the fill of a working order right after a refresh's answers end, and the pump applies
// it before the refresh applies the list it read: the refresh does not put the order back to
// WORKING, in the state, on the page or in the journal.
TEST_F(IbkrEndToEnd, ARefreshDoesNotUndoAFillPushedRightAfterItsAnswers) {
  FakeTwsOptions o;
  o.next_valid_id = 40;
  FakeTws tws(o);
  tws.answer(3, [](const TwsFields& req) {
    const fx::OpenOrderSpec spec = placed_order(req);
    return std::vector<TwsFields>{fx::open_order(178, spec),
                                  fx::order_status(spec.order_id, "Submitted", "0", spec.quantity, "0")};
  });
  std::unique_ptr<CommandHarness> h;
  std::atomic<bool> hold{false};
  app::AppOptions opts = options();
  // The refresh waits between its fetch and its apply until the page has the fill from the pump.
  opts.refresh_fetched_step = [&] {
    if (hold.exchange(false)) {
      EXPECT_TRUE(wait_state_with(*h, {R"("orderId":"40")", R"("status":"FILLED")"}));
    }
  };
  h = std::make_unique<CommandHarness>(config_for(tws), std::move(opts));
  ASSERT_EQ(h->invoke("connect").text, "null");
  ASSERT_EQ(h->invoke("place_order",
                      R"({"symbol":"AAPL","side":"BUY","orderType":"LIMIT","quantity":10,"price":150.25,"tif":"DAY"})")
                .text,
            R"("Order 40 submitted")");
  ASSERT_TRUE(wait_state_with(*h, {R"("orderId":"40")", R"("status":"WORKING")", R"("remainingQuantity":10.0)"}));

  ASSERT_TRUE(tws.wait_for(3));
  const fx::OpenOrderSpec placed = placed_order(tws.received(3)[0]);
  tws.answer(16, [placed](const TwsFields&) {
    return std::vector<TwsFields>{fx::open_order(178, placed), fx::order_status(40, "Submitted", "0", "10", "0"),
                                  fx::open_order_end(), fx::order_status(40, "Filled", "10", "0", "150.2")};
  });
  hold = true;
  ASSERT_EQ(h->invoke("refresh").text, "null");
  EXPECT_FALSE(hold);
  expect_filled_everywhere(h, folder(), 40);
}

// An order resting from before the connect fills right after the connect's first open-orders
// answer, before the worker threads run: the fill still reaches the state, the page and the journal.
TEST_F(IbkrEndToEnd, AFillPushedRightAfterTheConnectsFirstAnswerArrives) {
  FakeTws tws;
  std::atomic<int> fetches{0};
  tws.answer(16, [&fetches](const TwsFields&) {
    if (fetches++ > 0) return std::vector<TwsFields>{fx::open_order_end()};
    fx::OpenOrderSpec resting;
    resting.order_id = 7;
    return std::vector<TwsFields>{fx::open_order(178, resting), fx::order_status(7, "Submitted", "0", "100", "0"),
                                  fx::open_order_end(), fx::order_status(7, "Filled", "100", "0", "150.5")};
  });
  auto h = std::make_unique<CommandHarness>(config_for(tws), options());
  ASSERT_EQ(h->invoke("connect").text, "null");
  EXPECT_NE(h->events().events().at(1).payload.find(R"("orderId":"7")"), std::string::npos) << "the first state";

  EXPECT_TRUE(wait_state_with(*h, {R"("orderId":"7")", R"("status":"FILLED")"}));
  expect_filled_everywhere(h, folder(), 7);
}

// The pump has applied a fill and written its state-update when a refresh runs, before the pump
// sends it: the page gets both in the order they were written, the refresh's last.
TEST_F(IbkrEndToEnd, StateUpdatesReachThePageInTheOrderTheyWereWritten) {
  FakeTws tws;
  std::unique_ptr<CommandHarness> h;
  std::atomic<bool> armed{false};
  app::AppOptions opts = options();
  opts.pump_applied_step = [&] {
    // Only once the fill is applied (a position poll may come first).
    if (!armed || state_status(*h, 7) != "FILLED" || !armed.exchange(false)) return;
    EXPECT_EQ(h->invoke("refresh").text, "null");
  };
  h = std::make_unique<CommandHarness>(config_for(tws), std::move(opts));
  ASSERT_EQ(h->invoke("connect").text, "null");
  fx::OpenOrderSpec resting;
  resting.order_id = 7;
  ASSERT_TRUE(tws.push({fx::open_order(178, resting), fx::order_status(7, "Submitted", "0", "100", "0")}));
  ASSERT_TRUE(wait_state_with(*h, {R"("orderId":"7")", R"("status":"WORKING")"}));

  // The refresh lists another order that rests; order 7 filled.
  tws.answer(16, [](const TwsFields&) {
    fx::OpenOrderSpec other;
    other.order_id = 9;
    return std::vector<TwsFields>{fx::open_order(178, other), fx::order_status(9, "Submitted", "0", "100", "0"),
                                  fx::open_order_end()};
  });
  const size_t before = h->events().events().size();
  // Where the pump's update (order 7 filled) and the refresh's (order 9) reached the page.
  std::optional<size_t> fill;
  std::optional<size_t> refresh;
  auto placed = [&](const std::vector<RecordingSink::Event>& events) {
    for (size_t i = before; i < events.size(); ++i) {
      const std::string& p = events[i].payload;
      if (events[i].name != "state-update") continue;
      const bool filled = p.find(R"("orderId":"7")") != std::string::npos && p.find(R"("FILLED")") != std::string::npos;
      if (!fill && filled) fill = i;
      if (!refresh && p.find(R"("orderId":"9")") != std::string::npos) refresh = i;
    }
    return fill && refresh;
  };
  armed = true;
  ASSERT_TRUE(tws.push({fx::order_status(7, "Filled", "100", "0", "150.5")}));
  ASSERT_TRUE(h->events().wait_until([&](const std::vector<RecordingSink::Event>& events) {
    fill.reset();
    refresh.reset();
    return placed(events);
  }));
  EXPECT_FALSE(armed);
  EXPECT_LT(*fill, *refresh);
  EXPECT_EQ(page_status(*h, 7), "FILLED");
}

// TWS drops the connection (or IB Gateway restarts): the page hears it as it hears a lost DXtrade
// push stream, and the commands agree.
TEST_F(IbkrEndToEnd, AConnectionTwsDropsIsReported) {
  FakeTwsOptions o;
  o.managed_accounts = "DU111";
  FakeTws tws(o);
  CommandHarness h(config_for(tws), options());
  ASSERT_EQ(h.invoke("connect").text, "null");
  const size_t before = h.events().events().size();

  ASSERT_TRUE(tws.drop());
  ASSERT_TRUE(h.events().wait_until(
      [&](const std::vector<RecordingSink::Event>& events) {
        for (size_t i = before; i < events.size(); ++i) {
          if (events[i].name == "connection-status") return true;
        }
        return false;
      },
      2s));
  EXPECT_EQ(h.events().events().back().payload, R"({"connected":false,"account":null,"status":"Disconnected"})");
  EXPECT_EQ(h.invoke("get_state").text.rfind(R"({"connected":false,"account":"DU111",)", 0), 0u);
  EXPECT_EQ(h.invoke("place_order", R"({"symbol":"AAPL","side":"BUY","orderType":"MARKET","quantity":1,"tif":"DAY"})")
                .text,
            "Not connected");
}

TEST_F(IbkrEndToEnd, ARejectedConnectionIsReportedWithItsHint) {
  FakeTwsOptions o;
  o.startup = TwsStartup::DuplicateClientId;
  FakeTws tws(o);
  CommandHarness h(config_for(tws), options());
  CommandReply r = h.invoke("connect");
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.text.starts_with("Connection failed: config error: Failed to connect to TWS/Gateway at " + tws.address()))
      << r.text;
  EXPECT_TRUE(r.text.ends_with("Check that TWS is running and API connections are enabled.")) << r.text;
  EXPECT_TRUE(h.events().events().empty());
  EXPECT_EQ(h.invoke("get_state").text, R"({"connected":false,"account":null,"state":null})");
}

}  // namespace
}  // namespace quillmar::testing
