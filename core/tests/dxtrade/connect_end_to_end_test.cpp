/*
 * Drives a full connect against a fake platform with HTTP and push endpoints, then uses the
 * session it returns. In the main case, the connect logs in, opens a push connection and switches
 * account, which opens a second push connection. It carries the short-locate destinations over,
 * saves the order route over push and hands back a starter whose event pump delivers live events.
 * The other tests cover connecting to the current account, trimming trailing slashes, and
 * disconnecting before or after the pump starts. They also check that the drain after connecting
 * ends on time and that dropping an unstarted session closes its socket.
 */
#include <algorithm>
#include <set>
#include <variant>

#include <gtest/gtest.h>

#include "dxtrade/broker.hpp"
#include "dxtrade/connect.hpp"
#include "testing/dxtrade_platform.hpp"

namespace quillmar::dxtrade {
namespace {

using namespace std::chrono_literals;
using testing::CapturedLines;
using testing::ConnectPlatform;
using testing::FakeReply;
using testing::PushClientMessage;
using testing::RecordedRequest;

// Tracking ids for the queued push connections, in order. The session's tracking_id shows which
// connection it ended on.
const std::string kFirstId = "5d0c9a1e-7f3b-4e2a-9c8d-1b2a3c4d5e6f";
const std::string kSecondId = "9e8d7c6b-5a4f-4e3d-8c2b-1a0f9e8d7c6b";

// An order without an id appears as an empty string.
std::vector<std::string> order_ids(const std::vector<Order>& orders) {
  std::vector<std::string> ids;
  for (const auto& o : orders) ids.push_back(o.order_id.value_or(""));
  return ids;
}

// The first connection reports L1 as current and the target is P1, so the connect must switch and
// open a second push connection.
TEST(DxTradeConnectEndToEnd, ConnectSwitchGuardRouteThenLiveOrderEvents) {
  CapturedLines lines;
  ConnectPlatform p;
  const std::vector<testing::AccountSeed> accounts = {{"L1", false}, {"P1", true}};
  p.queue_connection(kFirstId, {testing::accounts_msg("L1", accounts), testing::orders_msg("L1", {"l-1"}),
                                testing::destinations_msg({"LOC1", "LOC2"})});
  p.queue_connection(kSecondId, {testing::accounts_msg("P1", accounts), testing::orders_msg("P1", {"p-1"}),
                                 testing::routes_msg("P1", "ROUTE-P")});
  FakeReply switched = FakeReply::json("{}");
  switched.set_cookies = {"JSESSIONID=sess-2; Path=/"};
  // The switch announcement and a new order list arrive on the open push connection before the
  // HTTP reply, so they must be handled while the switch request is still waiting.
  p.http.set_handler("POST", "/api/accounts/switch", [&](const RecordedRequest&) {
    // The platform announces the switch on the live push connection before it answers.
    p.push.push_text(testing::push_multi_frame({testing::switched_msg("P1"), testing::orders_msg("P1", {"p-0"})}));
    return switched;
  });

  auto conn = p.connect(p.settings("P1"));
  ASSERT_TRUE(conn.has_value()) << conn.error().display();

  // The state of the second push connection, with the first one's locate destinations carried over.
  AppState state = std::move(conn->state);
  EXPECT_EQ(state.status, "Connected");
  ASSERT_TRUE(state.current_account);
  EXPECT_EQ(state.current_account->id, "P1");
  EXPECT_EQ(order_ids(state.orders.items()), std::vector<std::string>{"p-1"});
  EXPECT_EQ(state.short_locate_destinations, (std::vector<std::string>{"LOC1", "LOC2"}));

  // The session is held through its base type; the cast reaches the DxTrade fields checked below.
  auto* dx = dynamic_cast<DxTradeBroker*>(conn->broker.get());
  ASSERT_NE(dx, nullptr);
  EXPECT_EQ(dx->base_url, p.http.base_url());
  EXPECT_EQ(dx->csrf_token, "csrf-token-1");
  EXPECT_EQ(dx->tracking_id, kSecondId);
  // The route comes from the routes message on the second connection.
  EXPECT_EQ(dx->default_stock_route, std::optional<std::string>("ROUTE-P"));
  EXPECT_EQ(dx->current_account_id->get(), std::optional<std::string>("P1"));
  EXPECT_FALSE(dx->allow_live);
  {
    // The jar is shared with the session, so it is read under its own mutex.
    std::lock_guard<std::mutex> lock(dx->cookie_jar->mutex);
    EXPECT_EQ(dx->cookie_jar->cookies.at("JSESSIONID"), "sess-2");
    EXPECT_EQ(dx->cookie_jar->cookies.at("lang"), "en");
  }

  // The requests, in order.
  auto requests = p.http.requests();
  std::vector<std::string> seen;
  for (const auto& r : requests) seen.push_back(r.method + " " + r.path);
  EXPECT_EQ(seen, (std::vector<std::string>{"GET /", "POST /api/auth/login", "GET /client/connector",
                                            "POST /api/accounts/switch", "GET /client/connector"}));
  // The login body lists its keys in sorted order.
  EXPECT_EQ(requests[1].body, R"({"password":"s3cr3t-pa55","username":"trader@example.com"})");
  EXPECT_EQ(requests[3].query_param("accountId"), std::optional<std::string>("P1"));
  EXPECT_EQ(requests[3].header("X-CSRF-Token"), std::optional<std::string>("csrf-token-1"));
  // The first connector request carries the login session cookie, and the second carries the one
  // set by the switch reply. So the jar is updated before the new push connection opens.
  auto first_cookie = requests[2].header("Cookie").value_or("");
  auto second_cookie = requests[4].header("Cookie").value_or("");
  EXPECT_NE(first_cookie.find("JSESSIONID=sess-1"), std::string::npos) << first_cookie;
  EXPECT_NE(second_cookie.find("JSESSIONID=sess-2"), std::string::npos) << second_cookie;

  // The first push connection was closed without a code; the settings message went on the second.
  auto pushes = p.push.connections();
  ASSERT_EQ(pushes.size(), 2u);
  // The close happens on its own schedule, so the test waits for the end before reading the
  // frames. A Close with empty data carries no status code.
  ASSERT_TRUE(p.push.wait_until([](const auto& r) { return r[0].ended; }));
  pushes = p.push.connections();
  ASSERT_FALSE(pushes[0].received.empty());
  EXPECT_EQ(pushes[0].received.back().kind, PushClientMessage::Kind::Close);
  EXPECT_EQ(pushes[0].received.back().data, "");
  ASSERT_TRUE(p.push.wait_until([](const auto& r) { return !r[1].texts().empty(); }));
  pushes = p.push.connections();
  // The route is saved as a message on the second push connection, not through the settings HTTP
  // endpoint.
  EXPECT_EQ(pushes[1].texts(), std::vector<std::string>{
                                   R"({"body":{"settings":{"DEFAULT_ORDER_ROUTE_P1 STOCK":"ROUTE-P"}},"type":"SAVE_USER_SETTINGS"})"});
  EXPECT_TRUE(p.http.requests_to("PUT", "/api/users/settings").empty());

  // The connect's lines, and never a secret in any line.
  EXPECT_EQ(lines.with_prefix("[connect]"),
            (std::vector<std::string>{"[connect] Account switch: target=P1, current=Some(\"L1\"), needs_new_ws=true",
                                      "[connect] Pre-drain short locate: 2 destinations, 0 requests",
                                      "[connect] Post-drain short locate: 2 destinations, 0 requests",
                                      "[connect] Saved 2 destinations and 0 locates before new WS",
                                      "[connect] New WS handshake: 0 destinations, 0 requests",
                                      "[connect] Final short locate: 2 destinations, 0 requests"}));
  // The last line naming the cookie keys is kept; only key names should appear in it.
  std::string keys_line;
  for (const auto& l : lines.raw()) {
    if (l.find("[connect] Final cookie keys: ") != std::string::npos) keys_line = l;
  }
  ASSERT_FALSE(keys_line.empty());
  // A leading bracket shows the line went through log_line and so has a stamp.
  EXPECT_EQ(keys_line[0], '[');  // time-stamped
  for (const char* name : {"\"JSESSIONID\"", "\"XSRF\"", "\"lang\""}) {
    EXPECT_NE(keys_line.find(name), std::string::npos) << keys_line;
  }
  // None of the login password, session cookie values, CSRF token or the other listed values may
  // appear in any logged line.
  for (const char* secret : {"s3cr3t-pa55", "sess-1", "sess-2", "csrf-token-1", "=x1"}) {
    EXPECT_FALSE(lines.any_contains(secret)) << secret;
  }

  // The event pump starts the reader; an order placed through the session comes back as an event.
  auto started = std::move(conn->starter).start();
  ASSERT_TRUE(started.has_value());
  ASSERT_TRUE(started->has_value());
  EventStream stream = std::move(**started);
  // Placing an order makes the fake push an updated order list, so the order returns as a live
  // event.
  p.http.set_handler("POST", "/api/orders/single", [&](const RecordedRequest&) {
    p.push.push_text(testing::push_frame(testing::orders_msg("P1", {"p-1", "new-9"})));
    return FakeReply::json(R"({"orderId":"new-9"})");
  });
  auto placed = conn->broker->place_order("AAPL", "BUY", "LIMIT", 10, 150.0, std::nullopt, "DAY", std::nullopt,
                                          std::nullopt);
  ASSERT_TRUE(placed.has_value()) << placed.error().display();
  auto order_requests = p.http.requests_to("POST", "/api/orders/single");
  ASSERT_EQ(order_requests.size(), 1u);
  EXPECT_NE(order_requests[0].body.find(R"("accountId":"P1")"), std::string::npos);
  EXPECT_EQ(order_requests[0].header("X-Atmosphere-tracking-id"), std::optional<std::string>(kSecondId));

  std::optional<BrokerEvent> orders_event;
  // Other event kinds are skipped until an order list arrives, up to 1000 events of 20 s each.
  for (int i = 0; i < 1000 && !orders_event; ++i) {
    auto r = stream.events.recv_timeout(20s);
    ASSERT_EQ(r.status, RecvStatus::Value);
    if (std::holds_alternative<events::Orders>(*r.value)) orders_event = std::move(r.value);
  }
  ASSERT_TRUE(orders_event.has_value());
  // Applying the event adds the new order after the one already held.
  EXPECT_TRUE(state.apply(std::move(*orders_event)));
  EXPECT_EQ(order_ids(state.orders.items()), (std::vector<std::string>{"p-1", "new-9"}));

  // The pump goes away: the reader ends at its next send.
  stream.events = Receiver<BrokerEvent>();
  stream.worker.thread().join();
}

// The current account is already the target, so one push connection is used and no switch happens.
// The "//" suffix is trimmed so the base URL equals the fake's.
TEST(DxTradeConnectEndToEnd, SameAccountKeepsOneConnectionAndTrailingSlashesAreTrimmed) {
  CapturedLines lines;
  ConnectPlatform p;
  p.queue_connection(kFirstId, {testing::accounts_msg("P1", {{"P1", true}}),
                                testing::push_envelope("USER_SETTINGS", nullptr,
                                                       {{"settings", {{"DEFAULT_ORDER_ROUTE_P1 STOCK", "R9"}}}})});
  auto conn = p.connect(p.settings("P1", false, "//"));
  ASSERT_TRUE(conn.has_value()) << conn.error().display();
  EXPECT_EQ(p.push.connection_count(), 1u);
  EXPECT_EQ(lines.with_prefix("[connect] Account switch:"),
            std::vector<std::string>{"[connect] Account switch: target=P1, current=Some(\"P1\"), needs_new_ws=false"});
  auto* dx = dynamic_cast<DxTradeBroker*>(conn->broker.get());
  ASSERT_NE(dx, nullptr);
  EXPECT_EQ(dx->base_url, p.http.base_url());
  EXPECT_EQ(dx->tracking_id, kFirstId);
  // A route setting already present: nothing is written, and no platform route was found.
  EXPECT_EQ(dx->default_stock_route, std::nullopt);
  EXPECT_TRUE(p.push.connections()[0].texts().empty());
  auto login = p.http.requests_to("POST", "/api/auth/login");
  ASSERT_EQ(login.size(), 1u);
  // Referer is the base URL with a slash, and Origin is the bare base URL.
  EXPECT_EQ(login[0].header("Referer"), std::optional<std::string>(p.http.base_url() + "/"));
  EXPECT_EQ(login[0].header("Origin"), std::optional<std::string>(p.http.base_url()));
}

// disconnect closes the push connection at once, even while the reader waits in a long read; no
// event of the disconnected session follows, and a second disconnect changes nothing.
TEST(DxTradeConnectEndToEnd, DisconnectEndsThePushReaderAtOnce) {
  CapturedLines lines;
  ConnectPlatform p;
  // A 30 s read time-out would hold the reader in a long read; the 5 s check below shows that
  // disconnect does not wait for it.
  p.options.reader.read_timeout = 30s;
  p.queue_connection(kFirstId, {testing::accounts_msg("P1", {{"P1", true}})});
  auto conn = p.connect(p.settings("P1"));
  ASSERT_TRUE(conn.has_value()) << conn.error().display();
  auto started = std::move(conn->starter).start();
  ASSERT_TRUE(started.has_value() && started->has_value());
  EventStream stream = std::move(**started);
  ASSERT_TRUE(p.push.push_text(testing::push_frame(testing::orders_msg("P1", {"o-1"}))));
  auto live = stream.events.recv_timeout(20s);
  ASSERT_EQ(live.status, RecvStatus::Value);
  EXPECT_TRUE(std::holds_alternative<events::Orders>(*live.value));

  const auto asked = std::chrono::steady_clock::now();
  conn->broker->disconnect();
  // This push comes after the disconnect and must not appear as an event; the stream reports
  // Closed instead.
  p.push.push_text(testing::push_frame(testing::orders_msg("P1", {"o-2"})));
  auto after = stream.events.recv_timeout(20s);
  EXPECT_EQ(after.status, RecvStatus::Closed);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
  stream.worker.thread().join();
  // A second disconnect adds no line; exactly one "[ws]" line is expected.
  conn->broker->disconnect();
  EXPECT_EQ(lines.with_prefix("[ws]"), std::vector<std::string>{"[ws] Session disconnected \u2014 stream ending"});

  ASSERT_TRUE(p.push.wait_until([](const auto& r) { return r.size() == 1 && r[0].ended; }));
  auto received = p.push.connections()[0].received;
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(received.back().kind, PushClientMessage::Kind::Close);
}

// A session disconnected before its event pump started: the waiting socket is closed, and a late
// start gives a stream that ends at once without an event.
TEST(DxTradeConnectEndToEnd, DisconnectBeforeTheReaderStartsClosesTheWaitingSocket) {
  ConnectPlatform p;
  p.queue_connection(kFirstId, {testing::accounts_msg("P1", {{"P1", true}})});
  auto conn = p.connect(p.settings("P1"));
  ASSERT_TRUE(conn.has_value()) << conn.error().display();
  // The pump has not started, so the disconnect itself must close the waiting push socket.
  conn->broker->disconnect();
  ASSERT_TRUE(p.push.wait_until([](const auto& r) { return r.size() == 1 && r[0].ended; }, 5s));
  EXPECT_EQ(p.push.connections()[0].received.back().kind, PushClientMessage::Kind::Close);

  // Starting after the disconnect still succeeds, but the stream is closed at once.
  auto started = std::move(conn->starter).start();
  ASSERT_TRUE(started.has_value() && started->has_value());
  EventStream stream = std::move(**started);
  EXPECT_EQ(stream.events.recv_timeout(20s).status, RecvStatus::Closed);
  stream.worker.thread().join();
  conn->broker->disconnect();
}

// The drain after the switch ends at its window on a quiet platform, whatever its read time-out.
TEST(DxTradeConnectEndToEnd, SwitchDrainEndsAtItsWindow) {
  ConnectPlatform p;
  p.queue_connection(kFirstId, {testing::accounts_msg("P1", {{"P1", true}})});
  // The drain window is 150 ms against a 10 s read time-out; finishing under 4 s shows the window,
  // not the read, ends it.
  p.options.switch_drain = 150ms;
  p.options.switch_drain_read = 10s;
  const auto started = std::chrono::steady_clock::now();
  auto conn = p.connect(p.settings("P1"));
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(conn.has_value()) << conn.error().display();
  EXPECT_LT(took, 4s);
}

// The connection goes out of scope without start being called; dropping it must close the push
// socket with a Close frame.
TEST(DxTradeConnectEndToEnd, DroppedStarterClosesTheSocket) {
  ConnectPlatform p;
  p.queue_connection(kFirstId, {testing::accounts_msg("P1", {{"P1", true}})});
  {
    auto conn = p.connect(p.settings("P1"));
    ASSERT_TRUE(conn.has_value()) << conn.error().display();
  }
  ASSERT_TRUE(p.push.wait_until([](const auto& r) { return r.size() == 1 && r[0].ended; }));
  auto received = p.push.connections()[0].received;
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(received.back().kind, PushClientMessage::Kind::Close);
}

}  // namespace
}  // namespace quillmar::dxtrade
