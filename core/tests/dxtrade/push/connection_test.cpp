/*
 * Checks how the push connector builds its socket URL and Host header from a base address, which
 * bad requests fail before any connect, and which headers the upgrade request sends. It also
 * checks the drain that reads frames after the upgrade to build a first state and a tracking id.
 * PushPlatform runs a local HTTP server with a push endpoint. That endpoint plays a scripted list
 * of steps (text frames, pings, a close) and records each connection's target and headers. The
 * timing test shows the drain ends within the two durations given to fast_connect_options, even
 * when the read time-out is 10 s.
 */
#include "dxtrade/push/connection.hpp"

#include <gtest/gtest.h>

#include "push_net_support.hpp"

namespace quillmar::dxtrade {
namespace {

using namespace std::chrono_literals;
using testing::PushPlatform;
using testing::PushScript;
using testing::PushStep;
using testing::push_frame;
using testing::push_handshake_frame;
using testing::push_multi_frame;

// The fixed path and query appended to every socket URL; the server sees the same text as the
// request target.
const std::string kQuery =
    "/client/connector?X-Atmosphere-tracking-id=0&X-Atmosphere-Framework=2.3.2-javascript"
    "&X-Atmosphere-Transport=websocket&X-Atmosphere-TrackMessageSize=true"
    "&Content-Type=text%2Fx-gwt-rpc%3B+charset%3DUTF-8&X-atmo-protocol=true&sessionState=dx-new&guest-mode=false";

// Three different tracking ids, so each drain test can tell which handshake frame was kept.
const std::string kIdA = "0f6c2a4e-1b7d-4c3a-9e8f-5a6b7c8d9e0a";
const std::string kIdB = "1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c8d";
const std::string kIdC = "C0FFEE00-0000-4000-8000-00000000BEEF";

// https becomes wss and http becomes ws, and the Host is the authority with any port kept and the
// path dropped. A base with no scheme passes through unchanged, and its Host is the text up to the
// first '/'.
TEST(PushConnection, UrlAndHostFollowTheBaseAddress) {
  struct Case {
    std::string base, url, host;
  };
  const std::vector<Case> cases = {
      {"https://trade.example.com", "wss://trade.example.com" + kQuery, "trade.example.com"},
      {"http://trade.example.com", "ws://trade.example.com" + kQuery, "trade.example.com"},
      {"https://trade.example.com:8443/dx", "wss://trade.example.com:8443/dx" + kQuery, "trade.example.com:8443"},
      {"trade.example.com/dx", "trade.example.com/dx" + kQuery, "trade.example.com"},
      // Every occurrence is replaced, not only the scheme.
      {"https://a/https://b", "wss://a/wss://b" + kQuery, "a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(push_socket_url(c.base), c.url) << c.base;
    EXPECT_EQ(push_host_header(c.base), c.host) << c.base;
  }
}

// Every case fails while the request is built, with kind WebSocket and the "Failed to build WS
// request: " prefix, so no server is needed. The cookie case fails on its CR LF, and port 99999 is
// above 65535.
TEST(PushConnection, UnbuildableRequestsFailBeforeConnecting) {
  struct Case {
    std::string base, cookie, reason;
  };
  const std::vector<Case> cases = {
      {"ftp://trade.example.com", "", "unsupported URL scheme \"ftp\""},
      {"trade.example.com", "", "URL has no scheme"},
      {"https://trade.example.com", "a=1\r\nX-Injected: 1", "invalid value of header Cookie"},
      {"https://trade.example.com:99999", "", "URL has an invalid port"},
  };
  for (const auto& c : cases) {
    auto r = connect_push_socket(c.base, c.cookie);
    ASSERT_FALSE(r.has_value()) << c.base;
    EXPECT_EQ(r.error().kind(), BrokerErrorKind::WebSocket);
    EXPECT_EQ(r.error().text(), "Failed to build WS request: " + c.reason);
  }
}

TEST(PushConnection, UpgradeRequestCarriesHostCookieAndOrigin) {
  // The empty cookie still sends a Cookie header with an empty value, so the header count stays at
  // seven.
  for (std::string cookie : {"JSESSIONID=s1; XSRF=t", ""}) {
    PushPlatform p;
    // Zero-length phases stop the drain from waiting; only the upgrade request matters here.
    auto conn = connect_push_socket(p.base_url(), cookie, testing::fast_connect_options(0ms, 0ms));
    ASSERT_TRUE(conn.has_value()) << conn.error().display();
    // The server's record may arrive after connect returns, so the test waits for it.
    ASSERT_TRUE(p.push.wait_until([](const auto& r) { return r.size() == 1; }));
    auto rec = p.push.connections()[0];
    EXPECT_EQ(rec.target, kQuery);
    std::vector<std::pair<std::string, std::string>> expected = {
        {"Host", "127.0.0.1:" + std::to_string(p.http.port())},
        {"Cookie", cookie},
        {"Origin", p.base_url()},
        {"Connection", "Upgrade"},
        {"Upgrade", "websocket"},
        {"Sec-WebSocket-Version", "13"},
    };
    // Headers come in a fixed order; Sec-WebSocket-Key is a fresh nonce on each request, so only
    // its name is checked.
    ASSERT_EQ(rec.headers.size(), 7u);
    EXPECT_EQ(std::vector(rec.headers.begin(), rec.headers.begin() + 6), expected);
    EXPECT_EQ(rec.headers[6].first, "Sec-WebSocket-Key");
  }
}

// Trace: phase 1 reads handshake A, then handshake B, then the frame holding ACCOUNTS and ORDERS,
// and ACCOUNTS ends phase 1. Phase 2 sees the ping and handshake C, applies the metrics, and ends
// when its time runs out.
TEST(PushConnection, DrainReadsUntilAccountsThenASecondPhase) {
  PushPlatform p;
  p.push.set_default_script(PushScript{{
      PushStep::text(push_handshake_frame(kIdA)),
      PushStep::text(push_handshake_frame(kIdB)),
      PushStep::text(push_multi_frame({testing::accounts_envelope("A1", {{"A1", true}, {"A2", false}}),
                                       testing::orders_envelope("A1", {"1"})})),
      PushStep::ping("hb"),
      PushStep::text(push_handshake_frame(kIdC)),
      PushStep::text(push_frame(testing::metrics_envelope("A1", 1234.5))),
  }});
  auto conn = connect_push_socket(p.base_url(), "", testing::fast_connect_options(10s, 300ms));
  ASSERT_TRUE(conn.has_value());
  EXPECT_EQ(conn->tracking_id, kIdB);  // the later one of phase 1; phase 2 keeps it
  EXPECT_EQ(conn->state.status, "Connected");
  ASSERT_TRUE(conn->state.current_account);
  EXPECT_EQ(conn->state.current_account->id, "A1");
  EXPECT_EQ(conn->state.accounts.size(), 2u);
  ASSERT_EQ(conn->state.orders.size(), 1u);
  EXPECT_EQ(conn->state.orders[0].order_id, "1");
  ASSERT_TRUE(conn->state.metrics);
  EXPECT_EQ(conn->state.metrics->equity, 1234.5);
  EXPECT_TRUE(conn->socket.is_open());

  // What comes after the drain stays on the socket for its next reader.
  ASSERT_TRUE(p.push.wait_open());
  ASSERT_TRUE(p.push.push_text("after"));
  // A finite time-out keeps a lost frame from hanging the test.
  conn->socket.set_read_timeout(10s);
  auto next = conn->socket.read();
  EXPECT_EQ(next.kind, net::WsMessageKind::Text);
  EXPECT_EQ(next.data, "after");
}

// Phase 1 ends on ACCOUNTS without any handshake, so phase 2 takes the first id it sees (C) and
// ignores the later A.
TEST(PushConnection, SecondPhaseTakesATrackingIdOnlyWhenNoneWasSeen) {
  PushPlatform p;
  p.push.set_default_script(PushScript{{
      PushStep::text(push_frame(testing::accounts_envelope("A1", {{"A1", true}}))),
      PushStep::text(push_handshake_frame(kIdC)),
      PushStep::text(push_handshake_frame(kIdA)),
  }});
  auto conn = connect_push_socket(p.base_url(), "", testing::fast_connect_options(10s, 300ms));
  ASSERT_TRUE(conn.has_value());
  EXPECT_EQ(conn->tracking_id, kIdC);
}

// A script with no steps lets both phases run out with nothing read. A close ends the drain early,
// and both cases still return a Connected result.
TEST(PushConnection, QuietOrClosingPlatformStillGivesAConnection) {
  {
    PushPlatform p;
    auto conn = connect_push_socket(p.base_url(), "", testing::fast_connect_options(100ms, 100ms));
    ASSERT_TRUE(conn.has_value());
    EXPECT_EQ(conn->state.status, "Connected");
    EXPECT_EQ(conn->tracking_id, "");
    EXPECT_FALSE(conn->state.current_account);
    EXPECT_TRUE(conn->socket.is_open());
  }
  {
    PushPlatform p;
    p.push.set_default_script(PushScript{{PushStep::text(push_handshake_frame(kIdA)), PushStep::close()}});
    auto conn = connect_push_socket(p.base_url(), "", testing::fast_connect_options(10s, 100ms));
    ASSERT_TRUE(conn.has_value());
    EXPECT_EQ(conn->tracking_id, kIdA);
    EXPECT_EQ(conn->state.status, "Connected");
    EXPECT_FALSE(conn->socket.is_open());
  }
}

// A read never waits past its phase's end, however long the read time-out; the socket keeps the
// read time-out for its next user.
TEST(PushConnection, EachDrainReadWaitsAtMostTheTimeLeftInItsPhase) {
  struct Case {
    std::string name;
    std::vector<PushStep> steps;
  };
  // The first case runs out of time before any ACCOUNTS frame and the second after one, so each
  // phase's limit is exercised.
  const std::vector<Case> cases = {
      {"quiet platform", {}},
      {"quiet after ACCOUNTS", {PushStep::text(push_frame(testing::accounts_envelope("A1", {{"A1", true}})))}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PushPlatform p;
    p.push.set_default_script(PushScript{c.steps});
    auto options = testing::fast_connect_options(150ms, 150ms);
    options.read_timeout = 10s;
    const auto started = std::chrono::steady_clock::now();
    auto conn = connect_push_socket(p.base_url(), "", options);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(conn.has_value());
    // The 3 s bound is far below the 10 s read time-out, so a read that waited the full time-out
    // would fail here.
    EXPECT_LT(took, 3s);
    EXPECT_EQ(conn->socket.read_timeout(), 10s);
  }
}

// A server with no push endpoint; the error text carries the HTTP status line.
TEST(PushConnection, HandshakeFailuresAreWebSocketErrors) {
  testing::FakeDxTrade http;  // no upgrade handler: the connector answers 404
  auto r = connect_push_socket(http.base_url(), "");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), BrokerErrorKind::WebSocket);
  EXPECT_EQ(r.error().text(), "upgrade refused: HTTP 404 Not Found");
}

}  // namespace
}  // namespace quillmar::dxtrade
