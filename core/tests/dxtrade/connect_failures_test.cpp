/*
 * Drives the DXtrade connect sequence against ConnectPlatform, a fake platform with an HTTP side
 * (`p.http`) and a push side (`p.push`), and checks how each failure surfaces. Every test builds a
 * fresh platform, changes replies or queues push connections, calls `p.connect(p.settings(...))`,
 * then inspects the returned error or broker, the recorded HTTP requests, the push connections and
 * the captured log lines. The cases follow the connect steps: credentials, login page, login, the
 * account switch with its live-account guard, the settings PUT and the push connections. Further
 * tests cover cookie parsing, escaping in log lines, CSRF token extraction and the default waits
 * of DxTradeConnectOptions.
 */
#include <functional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "dxtrade/broker.hpp"
#include "dxtrade/connect.hpp"
#include "testing/dxtrade_platform.hpp"

namespace quillmar::dxtrade {
namespace {

using namespace std::chrono_literals;
using testing::AccountSeed;
using testing::CapturedLines;
using testing::ConnectPlatform;
using testing::FakeReply;
using testing::RecordedRequest;

// Push connection id handed to `queue_connection` and to the handshake frame; every test uses this
// one value.
const std::string kId = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";

// `rfind` with start position 0 can only match at index 0, so this is a prefix test: "HTTP 503
// from x" with "HTTP 503 from " gives 0 and true.
bool starts_with(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

// Each case breaks one step before the push side, so the connect must stop there with the given
// error kind and text and never open a push connection.
TEST(DxTradeConnectFailures, LoginPageAndLoginFailures) {
  // `setup` changes the fake before the connect; `check_text` receives the error text, because
  // some texts hold the fake's URL and can only be checked in parts.
  struct Case {
    std::string name;
    std::function<void(ConnectPlatform&)> setup;
    BrokerErrorKind kind;
    std::function<void(const std::string&)> check_text;
  };
  const std::vector<Case> cases = {
      {"login page error status",
       [](ConnectPlatform& p) { p.http.set_default("GET", "/", FakeReply::text("down", 503)); }, BrokerErrorKind::Http,
       [](const std::string& t) {
         // The URL between "from " and ": " depends on the fake server's address, so only the
         // status prefix and the body suffix are pinned.
         EXPECT_TRUE(starts_with(t, "HTTP 503 from ")) << t;
         EXPECT_TRUE(t.ends_with(": down")) << t;
       }},
      {"login error status",
       [](ConnectPlatform& p) { p.http.set_default("POST", "/api/auth/login", FakeReply::json("{}", 401)); },
       BrokerErrorKind::Http,
       [](const std::string& t) {
         EXPECT_TRUE(starts_with(t, "HTTP 401 from ")) << t;
         // The text names the login path and ends with the raw reply body, here "{}".
         EXPECT_NE(t.find("/api/auth/login: {}"), std::string::npos) << t;
       }},
      {"login reply not JSON",
       [](ConnectPlatform& p) { p.http.set_default("POST", "/api/auth/login", FakeReply::html("<html>hi</html>")); },
       BrokerErrorKind::Io, [](const std::string& t) { EXPECT_TRUE(starts_with(t, "Failed to read JSON: ")) << t; }},
      {"login not successful",
       [](ConnectPlatform& p) {
         // `successful` is false, so the whole reply is put into the error. The expected text
         // below shows how it is rewritten: keys sorted, two-space indent, numbers kept as written
         // (1e16, 1.5e-6), empty object and array inline, and the newline in "reason" escaped.
         p.http.set_default("POST", "/api/auth/login",
                            FakeReply::json(R"({"loginInfoTO":{"successful":false,"reason":"bad\npassword"},)"
                                            R"("b":1e16,"a":[1,2.5,1.5e-6],"c":{},"d":[]})"));
       },
       BrokerErrorKind::Login,
       [](const std::string& t) {
         // "Login failed: " followed by the pretty-printed reply.
         EXPECT_EQ(t,
                   "Login failed: {\n"
                   "  \"a\": [\n"
                   "    1,\n"
                   "    2.5,\n"
                   "    1.5e-6\n"
                   "  ],\n"
                   "  \"b\": 1e16,\n"
                   "  \"c\": {},\n"
                   "  \"d\": [],\n"
                   "  \"loginInfoTO\": {\n"
                   "    \"reason\": \"bad\\npassword\",\n"
                   "    \"successful\": false\n"
                   "  }\n"
                   "}");
       }},
      {"long reply clipped",
       [](ConnectPlatform& p) {
         // A 900-character string makes the pretty reply longer than the clip limit.
         p.http.set_default("POST", "/api/auth/login",
                            FakeReply::json(R"({"loginInfoTO":{"successful":false},"z":")" + std::string(900, 'z') +
                                            R"("})"));
       },
       BrokerErrorKind::Login,
       [](const std::string& t) {
         const std::string head = "{\n  \"loginInfoTO\": {\n    \"successful\": false\n  },\n  \"z\": \"";
         // The pretty reply is cut to 500 characters, not counting the "Login failed: " prefix:
         // the fixed head plus (500 - head.size()) 'z' characters fill exactly 500.
         EXPECT_EQ(t, "Login failed: " + head + std::string(500 - head.size(), 'z'));
       }},
      {"successful as text",
       [](ConnectPlatform& p) {
         // The string "true" is not taken as success; the connect fails with the reply in the
         // text.
         p.http.set_default("POST", "/api/auth/login", FakeReply::json(R"({"loginInfoTO":{"successful":"true"}})"));
       },
       BrokerErrorKind::Login,
       [](const std::string& t) {
         EXPECT_EQ(t, "Login failed: {\n  \"loginInfoTO\": {\n    \"successful\": \"true\"\n  }\n}");
       }},
  };
  // A fresh ConnectPlatform per case keeps one case's replies from reaching the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectPlatform p;
    c.setup(p);
    auto r = p.connect(p.settings("P1"));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), c.kind);
    c.check_text(r.error().text());
    // Zero push connections shows that each of these failures ends the connect before the push
    // side is touched.
    EXPECT_EQ(p.push.connection_count(), 0u);
  }
}

// A failing credential load must reach the caller as the same BrokerError, with no HTTP request
// sent.
TEST(DxTradeConnectFailures, CredentialErrorIsReturnedUnchangedBeforeAnyRequest) {
  ConnectPlatform p;
  // An empty store: the user name is missing.
  auto empty = std::make_shared<testing::MemoryCredentialStore>();
  // Replaces the process-wide credential store, so `load_credentials` below and the connect read
  // the same empty store.
  platform::set_credential_store_for_tests(empty);
  // The expected error comes from the loader itself, so the test pins "unchanged" without pinning
  // the text.
  auto expected = load_credentials();
  ASSERT_FALSE(expected.has_value());
  auto r = p.connect(p.settings("P1"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), expected.error());
  EXPECT_EQ(r.error().kind(), BrokerErrorKind::Config);
  // No request of any kind: credentials are read before the login page is fetched.
  EXPECT_TRUE(p.http.requests().empty());
}

TEST(DxTradeConnectFailures, MissingCsrfTagSendsAnEmptyToken) {
  ConnectPlatform p;
  // A page with no csrf meta tag; the connect does not fail on it.
  p.http.set_default("GET", "/", FakeReply::html("<html><head><title>x</title></head></html>"));
  // The platform's current account is P1 and the second field of the seed marks it as a paper
  // account, so the guard passes.
  p.queue_connection(kId, {testing::accounts_msg("P1", {{"P1", true}})});
  auto r = p.connect(p.settings("P1"));
  ASSERT_TRUE(r.has_value()) << r.error().display();
  auto sw = p.http.requests_to("POST", "/api/accounts/switch");
  ASSERT_EQ(sw.size(), 1u);
  // Comparing with `optional("")` tells a header sent with an empty value apart from a header left
  // out.
  EXPECT_EQ(sw[0].header("X-CSRF-Token"), std::optional<std::string>(""));
  EXPECT_EQ(dynamic_cast<DxTradeBroker&>(*r->broker).csrf_token, "");
}

// Each page is fed to `extract_csrf_token`; a tag with no usable content yields "".
TEST(DxTradeConnectFailures, CsrfTokenExtraction) {
  struct Case {
    std::string page, token;
  };
  // The second case shows the value is the first `content="..."` after the csrf name, even when it
  // sits in a later tag; an unclosed quote or a missing attribute yields "".
  const std::vector<Case> cases = {
      {R"(<meta name="csrf" content="tok-1">)", "tok-1"},
      {R"(<meta content="before" name="csrf"><p content="after">)", "after"},
      {R"(<meta name="csrf">)", ""},
      {R"(<meta name="csrf" content="unclosed)", ""},
      {R"(<meta name="other" content="x">)", ""},
      {R"(<meta name="csrf" content="">)", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_csrf_token(c.page), c.token) << c.page;
}

// One guard scenario: `configured` is the account from the settings, `platform_current` the
// account the accounts message names as current, `accounts` the seeds with their paper flag
// (nullopt leaves the flag out), and `switch_refused` makes the switch answer 500.
struct GuardCase {
  std::string name;
  std::optional<std::string> configured;
  bool allow_live;
  std::optional<std::string> platform_current;
  std::vector<AccountSeed> accounts;
  bool switch_refused;
  // nullopt: the connect succeeds.
  std::optional<BrokerError> error;
};

// The guard checks the account the session will put into orders: the configured one, else the
// platform's current one.
TEST(DxTradeConnectFailures, LiveAccountGuardChecksTheAccountOrdersCarry) {
  // L1 is a live account, P1 a paper account.
  const std::vector<AccountSeed> mixed = {{"L1", false}, {"P1", true}};
  // With neither configured nor current account the guard reports "unknown"; a configured account
  // missing from the list gets a nullopt flag even while the platform sits on P1; a refused switch
  // to the account already current keeps the guard's outcome of that account.
  const std::vector<GuardCase> cases = {
      {"no account at all", std::nullopt, false, std::nullopt, mixed, false,
       BrokerError::live_account_guard("unknown", std::nullopt)},
      {"configured live account", "L1", false, "L1", mixed, false, BrokerError::live_account_guard("L1", false)},
      {"paperMoney absent", "Q1", false, "Q1", {{"Q1", std::nullopt}}, false,
       BrokerError::live_account_guard("Q1", std::nullopt)},
      {"configured account unknown to the platform", "Z9", false, "P1", mixed, false,
       BrokerError::live_account_guard("Z9", std::nullopt)},
      // A refused re-selection of the account the platform is already on changes nothing.
      {"refused switch to the current live account", "L1", false, "L1", mixed, true,
       BrokerError::live_account_guard("L1", false)},
      {"refused switch to the current paper account", "P1", false, "P1", mixed, true, std::nullopt},
      {"live account allowed", "L1", true, "L1", mixed, false, std::nullopt},
      {"current paper account without configuration", std::nullopt, false, "P1", mixed, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectPlatform p;
    // A second connection is queued for cases where the connect opens another push connection
    // after the switch; cases that don't need it leave it unused.
    p.queue_connection(kId, {testing::accounts_msg(c.platform_current, c.accounts)});
    p.queue_connection(kId, {testing::accounts_msg(c.platform_current, c.accounts)});
    if (c.switch_refused) p.http.set_default("POST", "/api/accounts/switch", FakeReply::text("no", 500));
    CapturedLines lines;
    auto r = p.connect(p.settings(c.configured, c.allow_live));
    if (c.error) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), *c.error) << r.error().display();
    } else {
      ASSERT_TRUE(r.has_value()) << r.error().display();
      // On success the broker holds the configured account, or the platform's current one when
      // none is configured.
      EXPECT_EQ(dynamic_cast<DxTradeBroker&>(*r->broker).current_account_id->get(),
                c.configured ? c.configured : c.platform_current);
    }
    // With no account at all there is nothing to switch to, so no switch request may go out.
    if (!c.configured && !c.platform_current) {
      EXPECT_TRUE(p.http.requests_to("POST", "/api/accounts/switch").empty());
    }
    if (c.switch_refused) {
      EXPECT_EQ(lines.with_prefix("[auth] switch_account got 500").size(), 1u);
    }
  }
}

// The platform stays on another account when it refuses the switch: orders would carry an account
// the session is not on, so the connect fails with the platform's answer before anything else.
TEST(DxTradeConnectFailures, RefusedSwitchToAnotherAccountFailsTheConnect) {
  // `platform_current` is the account the first push connection reports; the connect always
  // targets B1.
  struct Case {
    std::string name;
    std::optional<std::string> platform_current;
    bool allow_live;
    int status;
  };
  // A1 is live, B1 is paper.
  const std::vector<AccountSeed> accounts = {{"A1", false}, {"B1", true}};
  const std::vector<Case> cases = {
      {"forbidden", "A1", true, 403},
      {"unknown account", "A1", true, 400},
      {"live guard off, paper target", "A1", false, 403},
      {"platform names no current account", std::nullopt, true, 403},
  };
  // Every case targets B1 while the platform is on A1 or on no account, and the switch answers
  // with `status`.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedLines lines;
    ConnectPlatform p;
    p.queue_connection(kId, {testing::accounts_msg(c.platform_current, accounts)});
    p.queue_connection(kId, {testing::accounts_msg("B1", accounts)});
    p.http.set_default("POST", "/api/accounts/switch", FakeReply::text("not allowed", c.status));
    auto r = p.connect(p.settings("B1", c.allow_live));
    ASSERT_FALSE(r.has_value());
    // The error is exactly the switch's HTTP error; its URL carries the accountId query.
    EXPECT_EQ(r.error(), BrokerError::http(fmt::format("HTTP {} from {}: not allowed", c.status,
                                                       p.http.url("/api/accounts/switch?accountId=B1"))));
    EXPECT_EQ(p.push.connection_count(), 1u);
    // No settings PUT follows a refused switch.
    EXPECT_TRUE(p.http.requests_to("PUT", "/api/users/settings").empty());
    // The connect ends its one push connection; the wait polls until the fake sees it ended.
    ASSERT_TRUE(p.push.wait_until([](const auto& r) { return r.size() == 1 && r[0].ended; }));
    // Nothing was written on the push connection before it ended.
    EXPECT_TRUE(p.push.connections()[0].texts().empty());
    // Exactly one switch log line, whatever the status.
    EXPECT_EQ(lines.with_prefix("[auth] switch_account got").size(), 1u);
  }
}

// A push close during the post-switch drain is only reported after the REST route fallback has
// been tried; the failed fallback is a warning, not the error.
TEST(DxTradeConnectFailures, PushClosedDuringTheConnectFailsItAfterTheRestRouteFallback) {
  CapturedLines lines;
  ConnectPlatform p;
  p.queue_connection(kId, {testing::accounts_msg("P1", {{"P1", true}})});
  // The platform closes the push connection while the connect drains after the switch.
  p.http.set_handler("POST", "/api/accounts/switch", [&](const RecordedRequest&) {
    p.push.push_close();
    return FakeReply::json("{}");
  });
  // A 500 on the settings PUT, so the fallback's warning path runs.
  p.http.set_default("PUT", "/api/users/settings", FakeReply::text("nope", 500));
  auto r = p.connect(p.settings("P1"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), BrokerErrorKind::WebSocket);

  auto put = p.http.requests_to("PUT", "/api/users/settings");
  ASSERT_EQ(put.size(), 1u);
  // The PUT sets the default stock route of account P1 to SMART.
  EXPECT_EQ(put[0].body, R"({"settings":{"DEFAULT_ORDER_ROUTE_P1 STOCK":"SMART"}})");
  // Content-Type, X-CSRF-Token and the jar's whole Cookie text, in this order, and no other Cookie
  // (the client adds only its framing headers and the Accept-Encoding that turns on decoding).
  std::vector<std::string> names;
  // Framing headers and Accept-Encoding come from the HTTP client, so they are left out of the
  // ordered list.
  for (const auto& h : put[0].headers) {
    if (h.first != "Host" && h.first != "User-Agent" && h.first != "Content-Length" && h.first != "Accept-Encoding") {
      names.push_back(h.first);
    }
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Content-Type", "X-CSRF-Token", "Cookie"}));
  EXPECT_EQ(put[0].header("Content-Type"), std::optional<std::string>("application/json; charset=UTF-8"));
  EXPECT_EQ(put[0].header("X-CSRF-Token"), std::optional<std::string>("csrf-token-1"));
  const std::string cookie = put[0].header("Cookie").value_or("");
  // Each jar pair must appear in the one Cookie header; their order is not checked.
  for (const char* pair : {"XSRF=x1", "JSESSIONID=sess-1", "lang=en"}) {
    EXPECT_NE(cookie.find(pair), std::string::npos) << cookie;
  }
  // This request carries no X-Requested-With header.
  EXPECT_EQ(put[0].header("X-Requested-With"), std::nullopt);
  auto warnings = lines.with_prefix("[connect] WARNING: Could not set default stock route via REST: ");
  EXPECT_EQ(warnings.size(), 1u);
  // The error text names the platform's close, not the failed PUT.
  EXPECT_EQ(r.error().text(), "the push connection was closed by the platform during the connect");
}

TEST(DxTradeConnectFailures, PushClosedWithoutAnySwitchFailsTheConnect) {
  ConnectPlatform p;
  testing::PushScript script;
  // The handshake arrives and the connection closes before any accounts message.
  script.steps = {testing::PushStep::text(testing::push_handshake_frame(kId)), testing::PushStep::close()};
  p.push.queue_script(script);
  // No configured account and live accounts allowed, so no guard failure can precede the close.
  auto r = p.connect(p.settings(std::nullopt, true));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), BrokerErrorKind::WebSocket);
}

// The platform is on L1 and the settings target P1, so the connect opens a second push connection
// after the switch; both ways it can fail must fail the connect.
TEST(DxTradeConnectFailures, SecondPushConnectionFailureFailsTheConnect) {
  const std::vector<AccountSeed> mixed = {{"L1", false}, {"P1", true}};
  // The second connection closes right after its handshake.
  {
    ConnectPlatform p;
    p.queue_connection(kId, {testing::accounts_msg("L1", mixed)});
    testing::PushScript closing;
    // The script queued after the first connection serves the second connection.
    closing.steps = {testing::PushStep::close()};
    p.push.queue_script(closing);
    auto r = p.connect(p.settings("P1"));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), BrokerErrorKind::WebSocket);
  }
  // The second upgrade is refused.
  {
    ConnectPlatform p;
    p.queue_connection(kId, {testing::accounts_msg("L1", mixed)});
    p.http.set_handler("POST", "/api/accounts/switch", [&](const RecordedRequest&) {
      // Removing the upgrade handler during the switch makes the next upgrade, the second push
      // connection, get a 404.
      p.http.set_upgrade_handler({});
      return FakeReply::json("{}");
    });
    auto r = p.connect(p.settings("P1"));
    ASSERT_FALSE(r.has_value());
    // The WebSocket error carries the refused upgrade's status line.
    EXPECT_EQ(r.error(), BrokerError::websocket("upgrade refused: HTTP 404 Not Found"));
  }
}

// A Set-Cookie value with a control character is dropped while the other cookies stay and the
// connect succeeds.
TEST(DxTradeConnectFailures, MalformedSetCookieIsDroppedAndTheSessionGoesOn) {
  ConnectPlatform p;
  FakeReply login = FakeReply::json(R"({"loginInfoTO":{"successful":true}})");
  // "BAD" holds byte 0x01 inside its value; "JSESSIONID" is well formed.
  login.set_cookies = {"JSESSIONID=sess-1; Path=/", "BAD=a\x01b; Path=/"};
  p.http.set_default("POST", "/api/auth/login", login);
  p.queue_connection(kId, {testing::accounts_msg("P1", {{"P1", true}})});
  auto r = p.connect(p.settings("P1"));
  ASSERT_TRUE(r.has_value()) << r.error().display();
  auto pushes = p.push.connections();
  ASSERT_EQ(pushes.size(), 1u);
  // The push upgrade sends the jar's cookies: JSESSIONID present, BAD absent.
  EXPECT_NE(pushes[0].header("Cookie").find("JSESSIONID=sess-1"), std::string::npos);
  EXPECT_EQ(pushes[0].header("Cookie").find("BAD"), std::string::npos);
  auto& dx = dynamic_cast<DxTradeBroker&>(*r->broker);
  // The jar is shared with other threads, so its mutex is held while the map is read.
  std::lock_guard<std::mutex> lock(dx.cookie_jar->mutex);
  EXPECT_EQ(dx.cookie_jar->cookies.count("BAD"), 0u);
}

TEST(DxTradeConnectFailures, PlatformTextInConnectLinesIsEscaped) {
  CapturedLines lines;
  ConnectPlatform p;
  // An account id with a newline in it.
  const std::string odd = "A\n1";
  p.queue_connection(kId, {testing::accounts_msg(odd, {{odd, true}})});
  auto r = p.connect(p.settings(std::nullopt));
  ASSERT_TRUE(r.has_value()) << r.error().display();
  auto sw = lines.with_prefix("[connect] Account switch:");
  ASSERT_EQ(sw.size(), 1u);
  // The newline is escaped as \n in the target and in the Some("...") form of the current account;
  // needs_new_ws is false because the target is already current.
  EXPECT_EQ(sw[0], "[connect] Account switch: target=A\\n1, current=Some(\"A\\n1\"), needs_new_ws=false");
  // No captured line contains a raw newline.
  for (const auto& l : lines.raw()) EXPECT_EQ(l.find('\n'), std::string::npos);
}

}  // namespace
}  // namespace quillmar::dxtrade

namespace quillmar::dxtrade {
namespace {

// Pins each default wait and timeout of DxTradeConnectOptions; any change to a default fails here.
TEST(DxTradeConnectOptionsDefaults, AreTheRealWaits) {
  using namespace std::chrono_literals;
  DxTradeConnectOptions o;
  EXPECT_EQ(o.after_switch_wait, 2s);
  EXPECT_EQ(o.switch_drain, 2s);
  EXPECT_EQ(o.switch_drain_read, 500ms);
  EXPECT_EQ(o.idle_read_timeout, 15s);
  EXPECT_EQ(o.after_settings_wait, 500ms);
  EXPECT_EQ(o.push.first_phase, 12s);
  EXPECT_EQ(o.reader.read_timeout, 5s);
  EXPECT_EQ(o.http.timeout, 30s);
  EXPECT_EQ(o.http.connect_timeout, 30s);
}

}  // namespace
}  // namespace quillmar::dxtrade
