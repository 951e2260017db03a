/*
 * Tests HttpAgent, a libcurl-based client, against fake servers. The fakes serve queued or default
 * replies per method and path, and record every request they receive with its headers, body and
 * connection. Each test builds an HttpRequest and calls send. It gets back either a reply or an
 * error whose kind separates transport failures from error statuses; a failure may still carry the
 * reply. The test then checks the fake's record of what actually went over the wire. The cases fix
 * the header set, gzip decoding, Set-Cookie collection, redirect rules, connection reuse, TLS
 * checks, failure reports and query percent-encoding.
 */
#include "net/http_agent.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "testing/fake_dxtrade.hpp"

namespace quillmar {
namespace {

using net::HttpAgent;
using net::HttpAgentOptions;
using net::HttpFailureKind;
using net::HttpRequest;
using testing::FakeDxTrade;
using testing::FakeReply;
using namespace std::chrono_literals;

// The headers the client adds of its own to frame a request.
bool framing_header(const std::string& name) {
  // The agent writes these itself when framing a request, so they are filtered out before a
  // recorded request is compared with the caller's header list.
  return name == "Host" || name == "User-Agent" || name == "Content-Length";
}

// Keeps the recorded order, so a comparison against the caller's list checks the order of headers
// as well as their values.
std::vector<std::pair<std::string, std::string>> own_headers(const testing::RecordedRequest& r) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& h : r.headers) {
    if (!framing_header(h.first)) out.push_back(h);
  }
  return out;
}

// Leaves the method at HttpRequest's default, which the tests route to the fakes' GET replies.
HttpRequest get(std::string url, net::HeaderList headers = {}) {
  HttpRequest r;
  r.url = std::move(url);
  r.headers = std::move(headers);
  return r;
}

// Each test gets a fresh plain-http fake and a default agent; tests needing other options build
// their own.
class HttpAgentTest : public ::testing::Test {
 protected:
  FakeDxTrade fake;
  HttpAgent agent;
};

// Headers go out in the given order, including those with empty values. The agent adds only
// framing: a fixed 101-character User-Agent and a Content-Length of 7, matching the 7-byte body.
TEST_F(HttpAgentTest, SendsExactlyTheGivenHeadersInOrderWithUserAgent) {
  fake.enqueue("POST", "/echo", FakeReply::text("ok"));
  HttpRequest r;
  r.method = "POST";
  r.url = fake.url("/echo");
  r.headers = {{"Content-Type", "application/json; charset=UTF-8"},
               {"Accept", "*/*"},
               {"Accept-Encoding", "gzip, deflate, br, zstd"},
               {"X-CSRF-Token", ""},
               {"Origin", "http://x"},
               {"Cookie", ""}};
  r.body = R"({"a":1})";
  auto reply = agent.send(r);
  ASSERT_TRUE(reply) << reply.error().text;
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, "ok");

  auto seen = fake.requests_to("POST", "/echo");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(own_headers(seen[0]), r.headers);
  EXPECT_EQ(seen[0].body, R"({"a":1})");
  EXPECT_EQ(seen[0].header("User-Agent"), std::string(net::kChromeUserAgent));
  EXPECT_EQ(net::kChromeUserAgent.size(), 101u);
  EXPECT_EQ(seen[0].header("Content-Length"), "7");
}

TEST_F(HttpAgentTest, AddsNoHeadersOfItsOwnBesidesFraming) {
  HttpRequest r;
  r.method = "POST";
  r.url = fake.url("/api/orders/historyToOrders");
  // With no caller headers, a bodiless POST still gets Content-Length 0 and an empty body on the
  // wire.
  auto reply = agent.send(r);
  ASSERT_TRUE(reply) << reply.error().text;
  auto seen = fake.requests();
  ASSERT_EQ(seen.size(), 1u);
  // Accept-Encoding of the client's own stays: it is what turns on decoding of compressed replies.
  for (const auto& [name, value] : own_headers(seen[0])) EXPECT_EQ(name, "Accept-Encoding") << value;
  EXPECT_EQ(seen[0].header("Content-Length"), "0");
  EXPECT_EQ(seen[0].body, "");
}

// A 5000-byte gzip reply must arrive decoded either way. Each request carries exactly one
// Accept-Encoding, and the caller's value goes out unchanged.
TEST_F(HttpAgentTest, DecodesGzipWithOrWithoutAnExplicitAcceptEncoding) {
  const std::string body(5000, 'x');
  for (bool explicit_header : {true, false}) {
    FakeReply reply = FakeReply::json(body);
    reply.gzip = true;
    fake.enqueue("GET", "/gz", reply);
    net::HeaderList headers;
    if (explicit_header) headers = {{"Accept-Encoding", "gzip, deflate, br, zstd"}};
    auto got = agent.send(get(fake.url("/gz"), headers));
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(got->body, body) << explicit_header;
  }
  auto seen = fake.requests_to("GET", "/gz");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].header_values("Accept-Encoding"), std::vector<std::string>{"gzip, deflate, br, zstd"});
  EXPECT_EQ(seen[1].header_values("Accept-Encoding").size(), 1u);
}

// Repeated cookie names are neither merged nor de-duplicated: all three Set-Cookie lines come back
// in arrival order.
TEST_F(HttpAgentTest, KeepsEverySetCookieOfTheReplyInOrder) {
  FakeReply reply = FakeReply::json("{}");
  reply.set_cookies = {"A=1; Path=/", "B=2; HttpOnly", "A=3"};
  fake.enqueue("GET", "/c", reply);
  auto got = agent.send(get(fake.url("/c")));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->set_cookies(), (std::vector<std::string>{"A=1; Path=/", "B=2; HttpOnly", "A=3"}));
}

// The chain goes from the fake to a second server and back through a 307. The reply reports the
// final hop's URL.
TEST_F(HttpAgentTest, RedirectChainGivesFinalUrlAndTheSetCookiesOfItsOwnOrigin) {
  FakeDxTrade other;
  FakeReply first = FakeReply::redirect(other.url("/b"));
  first.set_cookies = {"HOP1=one; Path=/"};
  FakeReply second = FakeReply::redirect(fake.url("/c"), 307);
  second.set_cookies = {"FOREIGN=two; Path=/"};
  FakeReply last = FakeReply::json("done");
  last.set_cookies = {"FINAL=three; Path=/"};
  fake.enqueue("GET", "/a", first);
  other.enqueue("GET", "/b", second);
  fake.enqueue("GET", "/c", last);

  auto got = agent.send(get(fake.url("/a"), {{"Cookie", "J=1"}}));
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(got->url, fake.url("/c"));
  EXPECT_EQ(got->body, "done");
  // Cookies set on the way by the request's own origin are kept; another host's are not.
  EXPECT_EQ(got->set_cookies(), (std::vector<std::string>{"HOP1=one; Path=/", "FINAL=three; Path=/"}));
  // Every hop carries the request's one Cookie header.
  auto hop = fake.requests_to("GET", "/c");
  ASSERT_EQ(hop.size(), 1u);
  EXPECT_EQ(hop[0].header_values("Cookie"), std::vector<std::string>{"J=1"});
}

// The agent keeps no cookie jar. Cookies set by an earlier reply are never sent again, so a
// request without a Cookie header reaches the server without one.
TEST_F(HttpAgentTest, KeepsNoCookiesOfItsOwnSoARequestCarriesOnlyItsCookieHeader) {
  FakeReply setting = FakeReply::json("{}");
  setting.set_cookies = {"A=1; Path=/", "B=2"};
  fake.enqueue("GET", "/set", setting);
  ASSERT_TRUE(agent.send(get(fake.url("/set"))));
  ASSERT_TRUE(agent.send(get(fake.url("/api/marketdata"), {{"Cookie", "J=9"}})));
  ASSERT_TRUE(agent.send(get(fake.url("/api/marketdata"))));
  auto seen = fake.requests_to("GET", "/api/marketdata");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].header_values("Cookie"), std::vector<std::string>{"J=9"});
  EXPECT_TRUE(seen[1].header_values("Cookie").empty());
}

// A 303 turns the POST into a GET to the new location, sending neither the body nor its
// Content-Type.
TEST_F(HttpAgentTest, PostRedirectedBy303BecomesGetWithoutBody) {
  fake.enqueue("POST", "/form", FakeReply::redirect("/after", 303));
  fake.enqueue("GET", "/after", FakeReply::text("after"));
  HttpRequest r;
  r.method = "POST";
  r.url = fake.url("/form");
  r.headers = {{"Content-Type", "application/json"}};
  r.body = "{}";
  auto got = agent.send(r);
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(got->body, "after");
  auto after = fake.requests_to("GET", "/after");
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].body, "");
  EXPECT_FALSE(after[0].header("Content-Type"));
}

// Six chained redirects are set up as defaults. Starting at /r1 takes five hops and succeeds;
// starting at /r0 needs six and fails as a transport error.
TEST_F(HttpAgentTest, FollowsAtMostFiveRedirects) {
  for (int i = 0; i < 6; ++i) {
    fake.set_default("GET", "/r" + std::to_string(i), FakeReply::redirect("/r" + std::to_string(i + 1)));
  }
  fake.set_default("GET", "/r6", FakeReply::text("end"));
  auto got = agent.send(get(fake.url("/r1")));  // five hops to /r6
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(got->body, "end");

  auto too_many = agent.send(get(fake.url("/r0")));  // six hops
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error().kind, HttpFailureKind::Transport);
  EXPECT_NE(too_many.error().text.find("too many redirects"), std::string::npos);
}

TEST_F(HttpAgentTest, RequestCarryingSecretsIsNotRedirectedToAnotherHost) {
  // 127.0.0.1 and localhost reach the same fake but are different hosts.
  const std::string elsewhere = "http://localhost:" + std::to_string(fake.port()) + "/landing";
  fake.set_default("GET", "/away", FakeReply::redirect(elsewhere));
  fake.set_default("GET", "/landing", FakeReply::text("landed"));

  // Only the carries_secrets flag changes the outcome: the same redirect is refused with it, and
  // the landing page is never asked for, but followed without it.
  HttpRequest secret = get(fake.url("/away"), {{"X-CSRF-Token", "tok"}});
  secret.carries_secrets = true;
  auto refused = agent.send(secret);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, HttpFailureKind::Transport);
  EXPECT_NE(refused.error().text.find("another host"), std::string::npos);
  EXPECT_TRUE(fake.requests_to("GET", "/landing").empty());

  auto followed = agent.send(get(fake.url("/away")));
  ASSERT_TRUE(followed) << followed.error().text;
  EXPECT_EQ(followed->body, "landed");
}

// Requests one after another share one kept-alive connection, over http and https, and a
// request on a reused connection carries nothing of the one before.
TEST(HttpAgentConnections, SequentialRequestsReuseOneConnection) {
  // The same sequence runs over plain http and over TLS with the fake's CA file, and each run must
  // open just one connection.
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "https" : "http");
    FakeDxTrade fake({.prefix = "", .tls = tls});
    HttpAgentOptions options;
    if (tls) options.ca_file = fake.ca_file();
    HttpAgent agent(options);
    HttpRequest post;
    post.method = "POST";
    post.url = fake.url("/api/orders/single");
    post.headers = {{"Content-Type", "application/json"}, {"Cookie", "S=1"}};
    post.body = R"({"a":1})";
    HttpRequest put;
    put.method = "PUT";
    put.url = fake.url("/api/marketdata");
    HttpRequest del;
    del.method = "DELETE";
    del.url = fake.url("/api/orders/cancel");
    // The POST carries a body, a Content-Type and a Cookie, and the later PUT, DELETE and GET
    // carry none. This is what lets the checks below detect anything left over from the POST.
    for (const HttpRequest* r : {&post, &put, &del}) ASSERT_TRUE(agent.send(*r)) << r->method;
    ASSERT_TRUE(agent.send(get(fake.url("/api/marketdata"))));

    EXPECT_EQ(fake.connections_opened(), 1u);
    auto seen = fake.requests();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].body, R"({"a":1})");
    EXPECT_EQ(seen[1].method, "PUT");
    // A bodiless PUT still states Content-Length 0, while the GET at the end sends no
    // Content-Length at all.
    EXPECT_EQ(seen[1].header("Content-Length"), "0");
    EXPECT_EQ(seen[2].method, "DELETE");
    EXPECT_EQ(seen[3].method, "GET");
    for (size_t i = 1; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].body, "") << i;
      EXPECT_FALSE(seen[i].header("Content-Type")) << i;
      EXPECT_FALSE(seen[i].header("Cookie")) << i;
    }
    EXPECT_FALSE(seen[3].header("Content-Length"));
  }
}

// A connection the platform closed while it was idle is replaced; a failed transfer's connection
// is not reused; requests at the same time each get a connection of their own.
TEST(HttpAgentConnections, ClosedOrFailedConnectionsAreReplaced) {
  FakeDxTrade fake;
  HttpAgentOptions options;
  options.timeout = 300ms;
  HttpAgent agent(options);
  ASSERT_TRUE(agent.send(get(fake.url("/api/marketdata"))));
  // After the fake drops its idle connections, the next request must open a second one rather than
  // fail.
  fake.drop_connections();
  ASSERT_TRUE(agent.send(get(fake.url("/api/marketdata"))));
  EXPECT_EQ(fake.connections_opened(), 2u);

  FakeReply stalled = FakeReply::text("never arrives");
  stalled.stall_body = true;
  fake.enqueue("GET", "/stall", stalled);
  // The stalled body hits the 300 ms timeout. The reply still succeeds, carrying a body_error, and
  // its connection isn't reused, so the next request opens a third one.
  auto stall = agent.send(get(fake.url("/stall")));
  ASSERT_TRUE(stall);
  EXPECT_TRUE(stall->body_error);
  auto after = agent.send(get(fake.url("/api/marketdata")));
  ASSERT_TRUE(after) << after.error().text;
  EXPECT_EQ(after->body, "{}");
  EXPECT_EQ(fake.connections_opened(), 3u);

  FakeReply slow = FakeReply::json("{}");
  slow.delay = 100ms;
  fake.set_default("GET", "/slow", slow);
  // Three threads send at once to a reply delayed 100 ms. Each request must be recorded on a
  // distinct connection, and all three must succeed.
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&] {
      if (agent.send(get(fake.url("/slow")))) ++ok;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 3);
  std::set<size_t> connections;
  for (const auto& r : fake.requests_to("GET", "/slow")) connections.insert(r.connection);
  EXPECT_EQ(connections.size(), 3u);
}

// The platform takes a request on a kept-alive connection and closes it without a reply: libcurl
// would send the request again on a new connection. A POST (an order, say) may have been carried
// out, so it is never sent twice; a GET is.
TEST(HttpAgentConnections, PostThatMayHaveReachedThePlatformIsNeverSentTwice) {
  FakeDxTrade fake;
  HttpAgent agent;
  FakeReply dropped;
  dropped.drop_connection = true;
  for (const char* method : {"POST", "GET"}) {
    SCOPED_TRACE(method);
    // Each round starts with a plain GET so an idle connection exists. The dropped reply is then
    // queued once, so a resent GET finds the default reply.
    ASSERT_TRUE(agent.send(get(fake.url("/api/marketdata"))));  // leaves a connection to reuse
    fake.enqueue(method, "/api/orders/single", dropped);
    HttpRequest r = get(fake.url("/api/orders/single"));
    r.method = method;
    auto got = agent.send(r);
    const auto sent = fake.requests_to(method, "/api/orders/single");
    // The POST fails with "not sent again" after one attempt seen by the fake. The GET is resent,
    // so the fake records it twice.
    if (std::string(method) == "POST") {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().kind, HttpFailureKind::Transport);
      EXPECT_NE(got.error().text.find("not sent again"), std::string::npos) << got.error().text;
      EXPECT_EQ(sent.size(), 1u);
    } else {
      ASSERT_TRUE(got) << got.error().text;
      EXPECT_EQ(sent.size(), 2u);
    }
  }
}

TEST(HttpAgentTls, VerifiesCertificatesAndNeverFollowsHttpsToPlainHttp) {
  FakeDxTrade secure({.prefix = "/dx", .tls = true});
  FakeDxTrade plain;
  ASSERT_EQ(secure.base_url().rfind("https://", 0), 0u);
  secure.set_default("GET", "/page", FakeReply::text("over tls"));
  secure.set_default("GET", "/down", FakeReply::redirect(plain.url("/landing")));
  secure.set_default("GET", "/up", FakeReply::redirect(secure.url("/page")));
  plain.set_default("GET", "/landing", FakeReply::text("plain"));

  // An agent without the fake's CA file fails certificate verification as a transport error.
  HttpAgent untrusting;
  auto unverified = untrusting.send(get(secure.url("/page")));
  ASSERT_FALSE(unverified);
  EXPECT_EQ(unverified.error().kind, HttpFailureKind::Transport);

  HttpAgentOptions options;
  options.ca_file = secure.ca_file();
  HttpAgent agent(options);
  auto ok = agent.send(get(secure.url("/page")));
  ASSERT_TRUE(ok) << ok.error().text;
  EXPECT_EQ(ok->body, "over tls");

  // A redirect within the same https origin is followed, and the reply's url is the page it landed
  // on.
  auto same_origin = agent.send(get(secure.url("/up")));
  ASSERT_TRUE(same_origin) << same_origin.error().text;
  EXPECT_EQ(same_origin->url, secure.url("/page"));

  // A redirect from https to plain http is refused, and the plain server sees no request at all.
  auto downgraded = agent.send(get(secure.url("/down")));
  ASSERT_FALSE(downgraded);
  EXPECT_EQ(downgraded.error().kind, HttpFailureKind::Transport);
  EXPECT_NE(downgraded.error().text.find("plain-text"), std::string::npos) << downgraded.error().text;
  EXPECT_TRUE(plain.requests().empty());
}

TEST(RedirectPolicy, RefusesDowngradesForeignSchemesAndSecretsLeavingTheOrigin) {
  struct Case {
    const char* from;
    const char* to;
    bool secrets;
    bool refused;
  };
  // A downgrade from https to http is refused even without secrets, and so are schemes other than
  // http and https. Hosts compare case-insensitively, and 443 equals the https default port. A
  // different port, a different host or a move from http to https leaves the origin, which is
  // refused only when secrets are carried.
  const Case cases[] = {
      {"https://a.example/x", "http://a.example/y", false, true},
      {"https://a.example/x", "https://b.example/y", false, false},
      {"https://a.example/x", "https://b.example/y", true, true},
      {"https://a.example/x", "https://A.EXAMPLE:443/y", true, false},
      {"https://a.example/x", "https://a.example:8443/y", true, true},
      {"http://a.example/x", "https://a.example/y", false, false},
      {"http://a.example/x", "https://a.example/y", true, true},
      {"http://a.example/x", "file:///etc/passwd", false, true},
      {"http://a.example/x", "ftp://a.example/y", false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(net::detail::redirect_refusal(c.from, c.to, c.secrets).has_value(), c.refused)
        << c.from << " -> " << c.to << " secrets=" << c.secrets;
  }
}

// A 4xx status is a Status failure whose text names the status, its reason phrase and the URL. The
// full reply, with body and cookies, is still kept in the error.
TEST_F(HttpAgentTest, ErrorStatusKeepsTheReplyAndNamesStatusAndUrl) {
  FakeReply reply = FakeReply::text("not here", 404);
  reply.set_cookies = {"E=1"};
  fake.enqueue("GET", "/missing", reply);
  auto got = agent.send(get(fake.url("/missing")));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, HttpFailureKind::Status);
  EXPECT_EQ(got.error().text, "HTTP status client error (404 Not Found) for url (" + fake.url("/missing") + ")");
  ASSERT_TRUE(got.error().reply);
  EXPECT_EQ(got.error().reply->status, 404);
  EXPECT_EQ(got.error().reply->body, "not here");
  EXPECT_EQ(got.error().reply->set_cookies(), std::vector<std::string>{"E=1"});
}

TEST(HttpAgentFailures, NoReplyIsTransportAReplyWithAnUnreadableBodyKeepsItsStatus) {
  FakeDxTrade fake;
  HttpAgentOptions options;
  options.timeout = 300ms;
  HttpAgent agent(options);

  // The slow reply waits far past the 300 ms timeout, so it must fail as a transport error with
  // "timed out" in its text.
  FakeReply slow = FakeReply::text("late");
  slow.delay = 5s;
  fake.set_default("GET", "/slow", slow);
  FakeReply dropped;
  dropped.drop_connection = true;
  fake.set_default("GET", "/drop", dropped);
  FakeReply stalled = FakeReply::text("never arrives");
  stalled.stall_body = true;
  fake.set_default("GET", "/stall", stalled);
  FakeReply stalled_error = FakeReply::text("never arrives", 500);
  stalled_error.stall_body = true;
  fake.set_default("GET", "/stall500", stalled_error);
  FakeReply cut = FakeReply::text(std::string(1000, 'y'));
  cut.truncate_body = true;
  fake.set_default("GET", "/cut", cut);

  auto timed_out = agent.send(get(fake.url("/slow")));
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().kind, HttpFailureKind::Transport);
  EXPECT_NE(timed_out.error().text.find("timed out"), std::string::npos) << timed_out.error().text;

  auto nothing = agent.send(get(fake.url("/drop")));
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().kind, HttpFailureKind::Transport);

  // Once the status has arrived, a body failure doesn't fail the send: the reply carries a
  // body_error and text() gives nothing. With a 500 status, the Status failure keeps that reply.
  auto stall = agent.send(get(fake.url("/stall")));
  ASSERT_TRUE(stall) << stall.error().text;
  EXPECT_EQ(stall->status, 200);
  ASSERT_TRUE(stall->body_error);
  EXPECT_NE(stall->body_error->find("timed out"), std::string::npos) << *stall->body_error;
  EXPECT_FALSE(stall->text());

  auto stall500 = agent.send(get(fake.url("/stall500")));
  ASSERT_FALSE(stall500);
  EXPECT_EQ(stall500.error().kind, HttpFailureKind::Status);
  ASSERT_TRUE(stall500.error().reply);
  EXPECT_TRUE(stall500.error().reply->body_error);

  auto truncated = agent.send(get(fake.url("/cut")));
  ASSERT_TRUE(truncated) << truncated.error().text;
  EXPECT_TRUE(truncated->body_error);

  HttpAgent unreachable_agent(options);
  // Takes the port of a fake that is destroyed right away, so nothing is expected to answer there
  // and the connection attempt fails as a transport error.
  const uint16_t closed_port = [] {
    FakeDxTrade gone;
    return gone.port();
  }();
  auto refused = unreachable_agent.send(get("http://127.0.0.1:" + std::to_string(closed_port) + "/"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, HttpFailureKind::Transport);
}

// A 1000-byte body over the 100-byte limit still yields a reply, but with a body_error that names
// the limit.
TEST_F(HttpAgentTest, OversizedBodyIsReportedAsUnreadable) {
  HttpAgentOptions options;
  options.max_body_bytes = 100;
  HttpAgent small(options);
  fake.enqueue("GET", "/big", FakeReply::text(std::string(1000, 'z')));
  auto got = small.send(get(fake.url("/big")));
  ASSERT_TRUE(got);
  ASSERT_TRUE(got->body_error);
  EXPECT_NE(got->body_error->find("larger than 100 bytes"), std::string::npos);
}

// A callback that fails (an allocation, say) ends its transfer with an error; nothing is thrown
// through libcurl and the agent goes on working.
TEST_F(HttpAgentTest, FailingCallbackAbortsTheTransferWithAnError) {
  fake.set_default("GET", "/x", FakeReply::text("body"));
  fake.set_default("GET", "/e", FakeReply::text("gone", 404));
  // Both fault places are tried, each against a 200 path and a 404 path. A body fault keeps a
  // reply, whether in the result or inside the error, whose body_error mentions bad_alloc. A
  // header fault fails as a transport error.
  for (auto fault : {net::detail::CallbackFault::Header, net::detail::CallbackFault::Body}) {
    const bool in_body = fault == net::detail::CallbackFault::Body;
    SCOPED_TRACE(in_body ? "body" : "header");
    for (const char* path : {"/x", "/e"}) {
      // Armed again before each send, so every transfer in the loop meets the fault.
      net::detail::inject_callback_fault_for_tests(fault);
      net::HttpResult got;
      ASSERT_NO_THROW(got = agent.send(get(fake.url(path))));
      // Takes the reply from a success, or else the one kept in the error, or null when the
      // transfer produced none.
      const net::HttpReply* reply = got ? &*got : got.error().reply ? &*got.error().reply : nullptr;
      if (in_body) {
        ASSERT_NE(reply, nullptr) << path;
        ASSERT_TRUE(reply->body_error) << path;
        EXPECT_NE(reply->body_error->find("bad_alloc"), std::string::npos) << *reply->body_error;
      } else {
        ASSERT_FALSE(got) << path;
        EXPECT_EQ(got.error().kind, HttpFailureKind::Transport);
        EXPECT_NE(got.error().text.find("bad_alloc"), std::string::npos) << got.error().text;
      }
    }
  }
  // Disarmed so the send that follows runs normally and shows the agent still works after the
  // faulted transfers.
  net::detail::inject_callback_fault_for_tests(net::detail::CallbackFault::None);
  auto after = agent.send(get(fake.url("/x")));
  ASSERT_TRUE(after) << after.error().text;
  EXPECT_EQ(after->body, "body");
}

TEST_F(HttpAgentTest, HeaderWithLineBreakOrNulIsNeverSent) {
  // Each value contains CR, LF or NUL. The error must name the header but never repeat its value,
  // and no request may reach the fake.
  const std::string bad_values[] = {"a\r\nX-Injected: 1", "a\nb", std::string("a\0b", 3), "a\rb"};
  for (const auto& bad : bad_values) {
    auto got = agent.send(get(fake.url("/api/marketdata"), {{"Accept", "*/*"}, {"X-CSRF-Token", bad}}));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, HttpFailureKind::Transport);
    EXPECT_NE(got.error().text.find("X-CSRF-Token"), std::string::npos);
    EXPECT_EQ(got.error().text.find(bad), std::string::npos);
  }
  auto bad_name = agent.send(get(fake.url("/api/marketdata"), {{"X-Bad\r\nName", "v"}}));
  EXPECT_FALSE(bad_name);
  EXPECT_TRUE(fake.requests().empty());
}

// Only letters, digits and - . _ ~ pass unchanged. Every other byte, including % itself and each
// byte of a UTF-8 sequence, becomes % followed by two upper-case hex digits.
TEST(PercentEncodeQuery, EncodesEverythingButUnreserved) {
  const std::pair<std::string, std::string> cases[] = {
      {"AB C&D", "AB%20C%26D"},
      {"a#b=c+d/e?f", "a%23b%3Dc%2Bd%2Fe%3Ff"},
      {"Az09-._~", "Az09-._~"},
      {"", ""},
      {"\xC3\xA9", "%C3%A9"},
      {"%", "%25"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(net::percent_encode_query(in), out) << in;
}

}  // namespace
}  // namespace quillmar
