/*
 * Drives the real DXTrade connect end to end through the command harness against a ConnectPlatform
 * that plays both the HTTP API and the push stream, with queued push messages and per-path HTTP
 * handlers. One test trades through connect, pump updates, orders, a cancel, position closes,
 * searches, short locates, an account switch and a disconnect, then reads the orders the SQLite
 * journal wrote; the other checks a refused login. Helpers build push envelopes and read back
 * recorded requests and state-update events.
 */
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app_options.hpp"
#include "dxtrade/connect.hpp"
#include "journal/order_journal.hpp"
#include "journal/sqlite.hpp"
#include "json/read.hpp"
#include "testing/command_harness.hpp"
#include "testing/dxtrade_platform.hpp"
#include "testing/settings_folder.hpp"

namespace quillmar::testing {
namespace {

using namespace std::chrono_literals;

// Given to queue_connection with the messages that connection delivers first.
const std::string kTracking = "5d0c9a1e-7f3b-4e2a-9c8d-1b2a3c4d5e6f";

// One AAPL position with instrument id 11 and position code pc-aapl, which the order and wait
// checks below rely on.
std::string positions_msg(const std::string& account, double quantity) {
  nlohmann::json p = {{"uid", "p1"},
                      {"accountId", account},
                      {"positionKey", {{"instrumentId", "11"}, {"positionCode", "pc-aapl"}}},
                      {"quantity", quantity},
                      {"symbol", "AAPL"}};
  return push_envelope("POSITIONS", account, nlohmann::json::array({p}));
}

// Marked not easy to borrow, which is why the local search reports borrow_status HTB.
std::string instruments_msg() {
  nlohmann::json i = {{"id", "11"},
                      {"symbol", "AAPL"},
                      {"description", "Apple Inc."},
                      {"type", "STOCK"},
                      {"additionalFields", {{"VELOCITY_EASY_TO_BORROW", "false"}}}};
  return push_envelope("INSTRUMENTS", nullptr, nlohmann::json::array({i}));
}

std::string locate_msg(const std::string& id, const std::string& status) {
  return push_envelope("SHORT_LOCATE_UPDATE", nullptr,
                       {{"id", id}, {"symbol", "GME"}, {"quantity", 100}, {"status", status}});
}

// The JSON body of the last request to (method, path).
nlohmann::json last_body(ConnectPlatform& p, const std::string& method, const std::string& path) {
  auto requests = p.http.requests_to(method, path);
  // Gives JSON null when no request matches or the body does not parse.
  if (requests.empty()) return nullptr;
  auto parsed = json::parse(requests.back().body);
  return parsed ? *parsed : nlohmann::json(nullptr);
}

// True once a recorded state-update holds `text`.
bool wait_state_with(CommandHarness& h, const std::string& text) {
  // Scans every recorded event, since later updates may follow the one that carries the text.
  return h.events().wait_until([&](const std::vector<RecordingSink::Event>& events) {
    for (const auto& e : events) {
      if (e.name == "state-update" && e.payload.find(text) != std::string::npos) return true;
    }
    return false;
  });
}

class DxTradeEndToEnd : public SettingsFolderTest {
 protected:
  app::AppOptions options() {
    app::AppOptions o;
    // Each connect runs dxtrade_connect against the fake platform's options.
    o.dxtrade_connect = [this](const Config& c) { return dxtrade::dxtrade_connect(c, platform_.options); };
    o.pump_receive_timeout = 50ms;
    return o;
  }

  ConnectPlatform platform_;
};

TEST_F(DxTradeEndToEnd, TradeADayThroughTheCommands) {
  ConnectPlatform& p = platform_;
  // Delivers accounts P1 and P2, order p-1 for P1, routes, two locate destinations and the
  // instrument list.
  p.queue_connection(kTracking, {accounts_msg("P1", {{"P1", true}, {"P2", true}}), orders_msg("P1", {"p-1"}),
                                 routes_msg("P1", "ROUTE-P"), destinations_msg({"LOC1", "LOC2"}), instruments_msg()});
  Config config = p.settings("P1");
  config.hotkeys = default_hotkeys();
  auto h = std::make_unique<CommandHarness>(config, options());

  // Connect: status, the initial state, the state after the refresh.
  ASSERT_EQ(h->invoke("connect"), (CommandReply{true, true, "null"}));
  ASSERT_EQ(h->event_names(), (std::vector<std::string>{"connection-status", "state-update", "state-update"}));
  EXPECT_EQ(h->events().events()[0].payload, R"({"connected":true,"account":"P1","status":"Connected"})");
  EXPECT_NE(h->events().events()[2].payload.find(R"("orderId":"p-1")"), std::string::npos)
      << "the refresh must not wipe the orders the stream reported";
  // The refresh requests order history exactly once.
  EXPECT_EQ(p.http.requests_to("POST", "/api/orders/historyToOrders").size(), 1u);
  EXPECT_EQ(h->invoke("get_short_locate_destinations").text, R"(["LOC1","LOC2"])");

  // The pump applies what the platform pushes.
  ASSERT_TRUE(p.push.push_text(push_frame(positions_msg("P1", 100))));
  ASSERT_TRUE(wait_state_with(*h, R"("positionCode":"pc-aapl")"));

  // A reducing order: CLOSING, the instrument id, and the order comes back on the stream.
  p.http.set_handler("POST", "/api/orders/single", [&](const RecordedRequest&) {
    // The new order is pushed on the stream before the HTTP reply, so it reaches the state through
    // the pump.
    p.push.push_text(push_frame(orders_msg("P1", {"p-1", "new-9"})));
    return FakeReply::json(R"({"orderId":"new-9"})");
  });
  EXPECT_EQ(h->invoke("place_order",
                      R"({"symbol":"aapl","side":"SELL","orderType":"LIMIT","quantity":10,"price":190.5,"tif":"DAY"})"),
            (CommandReply{true, true, R"("{\"orderId\":\"new-9\"}")"}));
  auto order = last_body(p, "POST", "/api/orders/single");
  // SELL against the 100-share long position makes the leg CLOSING, and the instrument id 11 comes
  // from the instrument list.
  EXPECT_EQ(order["legs"][0]["positionEffect"], "CLOSING") << order.dump();
  EXPECT_EQ(order["legs"][0]["instrumentId"], 11) << order.dump();
  ASSERT_TRUE(wait_state_with(*h, R"("orderId":"new-9")"));

  p.http.set_default("DELETE", "/api/orders/cancel", FakeReply::json(R"({"cancelled":true})"));
  EXPECT_EQ(h->invoke("cancel_order", R"({"orderChainId":"chain-9"})").text, R"("{\"cancelled\":true}")");
  auto cancel = p.http.requests_to("DELETE", "/api/orders/cancel");
  ASSERT_EQ(cancel.size(), 1u);
  // Account and chain id travel as query parameters.
  EXPECT_EQ(cancel[0].query_param("accountId"), std::optional<std::string>("P1"));
  EXPECT_EQ(cancel[0].query_param("orderChainId"), std::optional<std::string>("chain-9"));

  // Close half, then the whole position: SELL orders of 50 and 100 (sent negative).
  p.http.set_handler("POST", "/api/orders/single", [](const RecordedRequest&) { return FakeReply::json("{}"); });
  EXPECT_TRUE(h->invoke("close_symbol_position", R"({"symbol":"aapl","fraction":0.5,"price":null})").ok);
  order = last_body(p, "POST", "/api/orders/single");
  // Half of 100 is 50, sent as -50 because it sells; the null price makes it a MARKET order.
  EXPECT_EQ(order["quantity"], -50) << order.dump();
  EXPECT_EQ(order["orderType"], "MARKET") << order.dump();
  EXPECT_TRUE(h->invoke("close_symbol_position", R"({"symbol":"AAPL","fraction":1.0,"price":189.0})").ok);
  order = last_body(p, "POST", "/api/orders/single");
  // The whole position gives -100, and the given price becomes limitPrice.
  EXPECT_EQ(order["quantity"], -100) << order.dump();
  EXPECT_EQ(order["limitPrice"], 189.0) << order.dump();

  // Symbol search: locally with the borrow status, else through the platform's suggestions.
  EXPECT_EQ(h->invoke("search_symbol", R"({"query":"aapl"})").text,
            R"({"symbol":"AAPL","description":"Apple Inc.","borrow_status":"HTB"})");
  // IBM is not among the local instruments, so search falls back to the suggest endpoint, which
  // receives the query upper-cased.
  p.http.set_default("GET", "/api/suggest/multiasset",
                     FakeReply::json(R"({"root":{"suggests":[{"id":5,"name":"IBM","description":"IBM Corp"}]}})"));
  EXPECT_EQ(h->invoke("search_symbol", R"({"query":"ibm"})").text, R"({"symbol":"IBM","description":"IBM Corp"})");
  EXPECT_EQ(p.http.requests_to("GET", "/api/suggest/multiasset")[0].query_param("text"),
            std::optional<std::string>("IBM"));

  // Short locates: the request goes out, its updates come back as page events.
  p.http.set_default("POST", "/api/shortlocate/issue", FakeReply::json(R"({"status":"PENDING"})"));
  EXPECT_EQ(h->invoke("request_short_locate", R"({"symbol":"gme","quantity":100,"destination":"LOC1"})").text, "null");
  EXPECT_EQ(p.http.requests_to("POST", "/api/shortlocate/issue")[0].query_param("symbol"),
            std::optional<std::string>("GME"));
  ASSERT_TRUE(p.push.push_text(push_frame(locate_msg("L7", "QUOTED"))));
  ASSERT_TRUE(h->events().wait_for("short-locate-update"));
  p.http.set_default("POST", "/api/shortlocate/accept", FakeReply::json(R"({"status":"FAILED","message":"gone"})"));
  // A FAILED accept becomes an HTTP error reply carrying the platform's message.
  EXPECT_EQ(h->invoke("accept_short_locate", R"({"locateId":"L7"})").text,
            "HTTP error: Short locate accept rejected: gone");
  p.http.set_default("POST", "/api/shortlocate/decline", FakeReply::json("{}"));
  EXPECT_EQ(h->invoke("decline_short_locate", R"({"locateId":"L7"})").text, "null");

  // Switch: the platform reports it on the stream, and the page hears the new account.
  p.http.set_handler("POST", "/api/accounts/switch", [&](const RecordedRequest&) {
    // The switch and P2's order arrive in one multi-message frame.
    p.push.push_text(push_multi_frame({switched_msg("P2"), orders_msg("P2", {"q-1"})}));
    return FakeReply::json("{}");
  });
  size_t before = h->events().events().size();
  EXPECT_EQ(h->invoke("switch_account", R"({"accountId":"P2"})").text, "null");
  std::vector<std::string> statuses;
  auto after = h->events().events();
  for (size_t i = before; i < after.size(); ++i) {
    if (after[i].name == "connection-status") statuses.push_back(after[i].payload);
  }
  // Exactly one connection-status follows the switch, naming P2.
  EXPECT_EQ(statuses, std::vector<std::string>{R"({"connected":true,"account":"P2","status":"Connected"})"});
  ASSERT_TRUE(wait_state_with(*h, R"("orderId":"q-1")"));

  // Disconnect, and the journal holds every order version the pump and refreshes saw.
  EXPECT_EQ(h->invoke("disconnect").text, "null");
  // The Disconnected status carries account null, though get_state keeps P2.
  EXPECT_EQ(h->events().events().back().payload, R"({"connected":false,"account":null,"status":"Disconnected"})");
  auto state = json::parse(h->invoke("get_state").text);
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)["connected"], false);
  EXPECT_EQ((*state)["account"], "P2");
  // Destroying the harness ends the connection, so the loggers can finish before
  // wait_for_order_loggers' 10 s runs out.
  h.reset();
  ASSERT_TRUE(journal::wait_for_order_loggers(10s));

  // The journal database sits in the settings folder at quillmar/orders.db.
  auto db = journal::sqlite::Connection::open((folder() / "quillmar" / "orders.db").string(), 5000ms);
  ASSERT_TRUE(db) << db.error();
  // Sorted account:order pairs, so the result does not depend on write order.
  auto ids = db->query_text("SELECT group_concat(account_id || ':' || order_id, ',') FROM "
                            "(SELECT account_id, order_id FROM orders ORDER BY account_id, order_id)");
  ASSERT_TRUE(ids && *ids);
  // Each order appears once across both accounts.
  EXPECT_EQ(**ids, "P1:new-9,P1:p-1,P2:q-1");
}

TEST_F(DxTradeEndToEnd, RefusedLoginIsReportedAndNothingIsStored) {
  platform_.http.set_default("POST", "/api/auth/login",
                             FakeReply::json(R"({"loginInfoTO":{"successful":false,"message":"Bad credentials"}})"));
  CommandHarness h(platform_.settings("P1"), options());
  CommandReply r = h.invoke("connect");
  EXPECT_FALSE(r.ok);
  // rfind from position 0 tests the prefix; the platform's own message follows it.
  EXPECT_EQ(r.text.rfind("Connection failed: login failed: ", 0), 0u) << r.text;
  EXPECT_TRUE(h.events().events().empty());
  EXPECT_EQ(h.invoke("get_state").text, R"({"connected":false,"account":null,"state":null})");
}

}  // namespace
}  // namespace quillmar::testing
