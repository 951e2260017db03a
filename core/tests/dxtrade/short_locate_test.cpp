/*
 * Tests the broker's short-locate operations. Issue, accept and decline each POST to
 * /api/shortlocate/<op> with the current account in the query, write [sls] log lines, merge reply
 * cookies into the fixture's shared jar, and report refusals as BrokerError. rejection_reason
 * takes the reason out of an error body, and the ShortLocate fixture maps an op word to its broker
 * call. Every outcome is pinned by the exact log sequence: a POST line, a Cookie keys line, then
 * lines that depend on the result.
 */
#include "broker_fixture.hpp"

namespace quillmar::dxtrade {
namespace {

using testing::CapturedLines;
using testing::FakeReply;

// A non-empty message wins, and otherwise a non-empty error is used, with "REJECTED: " in front.
// Empty or non-text values give no reason, as do bodies that are not a JSON object.
TEST(RejectionReason, MessageWinsOverErrorAndEmptyCountsAsNone) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {R"({"error":"Locate expired","message":""})", "REJECTED: Locate expired"},
      {R"({"error":"Locate expired","message":"Too late"})", "REJECTED: Too late"},
      {R"({"message":"Only message"})", "REJECTED: Only message"},
      {R"({"error":"","message":""})", std::nullopt},
      {R"({"error":5,"message":null})", std::nullopt},
      {R"(["message","x"])", std::nullopt},
      {R"("message")", std::nullopt},
      {"<html>500</html>", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [body, reason] : cases) EXPECT_EQ(rejection_reason(body), reason) << body;
}

class ShortLocate : public BrokerFixture {
 protected:
  // The operation by its op word.
  Status run(DxTradeBroker& broker, const std::string& op) {
    if (op == "issue") return broker.request_short_locate("GME", 300, "LOCATE-DEST");
    if (op == "accept") return broker.accept_short_locate("LOC-1");
    return broker.decline_short_locate("LOC-1");
  }
  // The fake is addressed without its prefix; fake.url adds the rest.
  static std::string path_of(const std::string& op) { return "/api/shortlocate/" + op; }
};

TEST_F(ShortLocate, SuccessRepliesAndTheirVerdicts) {
  struct Case {
    const char* name;
    std::string op;
    FakeReply reply;
    std::optional<std::string> error;
    std::vector<std::string> tail;  // the lines after POST and Cookie keys
  };
  // The count line says 2 cookies though the piece without "=" is not stored, so it counts the
  // Set-Cookie headers received.
  FakeReply two_cookies = FakeReply::json(R"({"status":"FAILED","message":"No shares available"})");
  two_cookies.set_cookies = {"SESSION=s2; Path=/", "no-equals-sign"};
  // Only the upper-case statuses FAILED and ERROR mark a refusal. A missing or non-text message
  // becomes "unknown error", while an empty message is kept as "". Only issue writes a REJECTED
  // line.
  const Case cases[] = {
      {"issue refused",
       "issue",
       two_cookies,
       "Short locate issue rejected: No shares available",
       {"[sls] issue Set-Cookie received: 2 cookies updated",
        R"([sls] issue response (200): {"status":"FAILED","message":"No shares available"})",
        "[sls] issue REJECTED by server: No shares available"}},
      {"accept refused prints no REJECTED line",
       "accept",
       FakeReply::json(R"({"status":"FAILED","message":"gone"})"),
       "Short locate accept rejected: gone",
       {R"([sls] accept response (200): {"status":"FAILED","message":"gone"})"}},
      {"ERROR without message",
       "accept",
       FakeReply::json(R"({"status":"ERROR"})"),
       "Short locate accept rejected: unknown error",
       {R"([sls] accept response (200): {"status":"ERROR"})"}},
      {"message not a text",
       "decline",
       FakeReply::json(R"({"status":"ERROR","message":7})"),
       "Short locate decline rejected: unknown error",
       {R"([sls] decline response (200): {"status":"ERROR","message":7})"}},
      {"empty message counts",
       "decline",
       FakeReply::json(R"({"status":"FAILED","message":""})"),
       "Short locate decline rejected: ",
       {R"([sls] decline response (200): {"status":"FAILED","message":""})"}},
      {"status in lower case is no refusal",
       "issue",
       FakeReply::json(R"({"status":"failed","message":"x"})"),
       std::nullopt,
       {R"([sls] issue response (200): {"status":"failed","message":"x"})"}},
      {"plain text succeeds",
       "issue",
       FakeReply::text("queued"),
       std::nullopt,
       {"[sls] issue response (200): queued"}},
      {"status not a text", "accept", FakeReply::json(R"({"status":1})"), std::nullopt,
       {R"([sls] accept response (200): {"status":1})"}},
  };
  // Each case uses a new broker, but the fake and the jar belong to the fixture and persist across
  // cases.
  for (const auto& c : cases) {
    fake.enqueue("POST", path_of(c.op), c.reply);
    auto broker = make();
    CapturedLines lines;
    Status s = run(*broker, c.op);
    if (c.error) {
      ASSERT_FALSE(s) << c.name;
      EXPECT_EQ(s.error(), BrokerError::http(*c.error)) << c.name;
    } else {
      EXPECT_TRUE(s) << c.name << ": " << s.error().display();
    }
    auto raw = lines.raw();
    for (const auto& l : raw) EXPECT_TRUE(CapturedLines::stamped(l)) << l;
    auto m = lines.messages();
    // The tail follows two fixed lines: the POST line and the Cookie keys line.
    ASSERT_EQ(m.size(), 2 + c.tail.size()) << c.name;
    // The POST line starts with the full URL, and accountId=ACC-1 is the first query parameter.
    EXPECT_EQ(m[0].rfind("[sls] POST " + fake.url(path_of(c.op)) + "?accountId=ACC-1&", 0), 0u) << m[0];
    // The POST line ends with the op word in parentheses.
    EXPECT_EQ(m[0].substr(m[0].size() - c.op.size() - 3), " (" + c.op + ")");
    EXPECT_EQ(m[1].rfind("[sls] Cookie keys: [", 0), 0u) << m[1];
    EXPECT_EQ(std::vector<std::string>(m.begin() + 2, m.end()), c.tail) << c.name;
  }
  // The first case's SESSION=s2 is still in the shared jar after the later cases, because each
  // broker writes into the fixture's jar.
  std::lock_guard<std::mutex> lock(jar->mutex);
  EXPECT_EQ(jar->cookies.at("SESSION"), "s2");
}

TEST_F(ShortLocate, FailedRequests) {
  auto broker = make();
  {
    // The error is taken from rejection_reason of the 400 body rather than from the HTTP status.
    fake.enqueue("POST", "/api/shortlocate/issue", FakeReply::json(R"({"error":"Locate expired","message":""})", 400));
    CapturedLines lines;
    auto s = broker->request_short_locate("GME", 10, "D");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), BrokerError::http("REJECTED: Locate expired"));
    auto m = lines.messages();
    // On a failure two lines follow the fixed pair: the body line, then the FAILED line with the
    // client text and the body.
    ASSERT_EQ(m.size(), 4u);
    EXPECT_EQ(m[2], R"([sls] HTTP 400 response body: {"error":"Locate expired","message":""})");
    // The URL in the line carries the symbol and quantity, but not the destination.
    EXPECT_EQ(m[3], "[sls] issue FAILED: HTTP status client error (400 Bad Request) for url (" +
                        fake.url("/api/shortlocate/issue?accountId=ACC-1&symbol=GME&quantity=10") +
                        R"() body={"error":"Locate expired","message":""})");
  }
  {
    // An HTML body has no rejection reason, so the error falls back to "Short locate decline
    // failed: " plus the client text.
    FakeReply html = FakeReply::html("<html>\n<h1>500</h1></html>", 500);
    html.set_cookies = {"AWSALB=lb2"};
    fake.enqueue("POST", "/api/shortlocate/decline", html);
    CapturedLines lines;
    auto s = broker->decline_short_locate("L 1");
    ASSERT_FALSE(s);
    const std::string url = fake.url("/api/shortlocate/decline?accountId=ACC-1&locateId=L%201");
    const std::string client_text = "HTTP status server error (500 Internal Server Error) for url (" + url + ")";
    EXPECT_EQ(s.error(), BrokerError::http("Short locate decline failed: " + client_text));
    auto m = lines.messages();
    ASSERT_EQ(m.size(), 4u);
    // The body's newline is escaped in both lines.
    EXPECT_EQ(m[2], "[sls] HTTP 500 response body: <html>\\n<h1>500</h1></html>");
    EXPECT_EQ(m[3], "[sls] decline FAILED: " + client_text + " body=<html>\\n<h1>500</h1></html>");
    std::lock_guard<std::mutex> lock(jar->mutex);
    // Cookies from a failed reply are merged into the jar.
    EXPECT_EQ(jar->cookies.at("AWSALB"), "lb2");
  }
  {
    // This broker points at a base URL with nothing answering. The jar is copied under its mutex
    // first, so it can be compared afterward.
    auto offline = make(std::nullopt, "t", dead_base_url());
    const CookieJar before = [&] {
      std::lock_guard<std::mutex> lock(jar->mutex);
      return jar->cookies;
    }();
    CapturedLines lines;
    auto s = offline->request_short_locate("GME", 10, "D");
    ASSERT_FALSE(s);
    ASSERT_EQ(s.error().text().rfind("Short locate issue failed: error sending request for url (", 0), 0u)
        << s.error().text();
    const std::string client_text = s.error().text().substr(std::string("Short locate issue failed: ").size());
    auto m = lines.messages();
    ASSERT_EQ(m.size(), 4u);
    // With no reply, the body line becomes a non-HTTP error line. The FAILED line shows the same
    // client text and an empty body.
    EXPECT_EQ(m[2], "[sls] Non-HTTP error (connection/timeout): " + client_text);
    EXPECT_EQ(m[3], "[sls] issue FAILED: " + client_text + " body=");
    std::lock_guard<std::mutex> lock(jar->mutex);
    EXPECT_EQ(jar->cookies, before);
  }
}

// The reason sits after 600 characters of padding. It is still found, so rejection_reason reads
// the whole body while the lines are cut at 500 characters.
TEST_F(ShortLocate, LongBodiesAreCutInLinesOnlyAndRejectionReadsTheWholeBody) {
  const std::string pad(600, 'p');
  const std::string error_body = R"({"pad":")" + pad + R"(","message":"late reason"})";
  fake.enqueue("POST", "/api/shortlocate/accept", FakeReply::json(error_body, 409));
  const std::string ok_body = std::string(700, 'k');
  fake.enqueue("POST", "/api/shortlocate/issue", FakeReply::text(ok_body));
  auto broker = make();
  CapturedLines lines;
  auto s = broker->accept_short_locate("L");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), BrokerError::http("REJECTED: late reason"));
  ASSERT_TRUE(broker->request_short_locate("GME", 1, "D"));
  auto m = lines.messages();
  // Seven lines: four from the failed accept and three from the issue (POST, Cookie keys,
  // response).
  ASSERT_EQ(m.size(), 7u);
  EXPECT_EQ(m[2], "[sls] HTTP 409 response body: " + error_body.substr(0, 500));
  EXPECT_EQ(m[3].substr(m[3].find(" body=") + 6), error_body.substr(0, 500));
  EXPECT_EQ(m[6], "[sls] issue response (200): " + ok_body.substr(0, 500));
}

// A 900-character message is clipped to 500 characters in the error and the REJECTED line, on both
// the 200 FAILED path and the 409 path.
TEST_F(ShortLocate, LongPlatformMessagesAreClippedInErrorsAndLines) {
  const std::string message(900, 'm');
  const std::string clipped(500, 'm');
  fake.enqueue("POST", "/api/shortlocate/issue",
               FakeReply::json(R"({"status":"FAILED","message":")" + message + R"("})"));
  fake.enqueue("POST", "/api/shortlocate/accept", FakeReply::json(R"({"message":")" + message + R"("})", 409));
  auto broker = make();
  CapturedLines lines;
  auto issue = broker->request_short_locate("GME", 1, "D");
  ASSERT_FALSE(issue);
  EXPECT_EQ(issue.error(), BrokerError::http("Short locate issue rejected: " + clipped));
  auto m = lines.messages();
  ASSERT_FALSE(m.empty());
  EXPECT_EQ(m.back(), "[sls] issue REJECTED by server: " + clipped);
  auto accept = broker->accept_short_locate("L");
  ASSERT_FALSE(accept);
  EXPECT_EQ(accept.error(), BrokerError::http("REJECTED: " + clipped));
}

TEST_F(ShortLocate, QueriesCarryTheCurrentAccountAndNeverTheDestination) {
  auto broker = make();
  CapturedLines lines;
  // A negative quantity is passed through as "-4", and the destination is never sent.
  ASSERT_TRUE(broker->request_short_locate("BRK B", -4, "SECRET-DEST"));
  ASSERT_TRUE(broker->accept_short_locate("id&1"));
  // With no current account, accountId is still sent, with an empty value.
  account->set(std::nullopt);
  ASSERT_TRUE(broker->decline_short_locate("id 2"));

  using Params = std::vector<std::pair<std::string, std::string>>;
  auto issue = fake.requests_to("POST", "/api/shortlocate/issue");
  auto accept = fake.requests_to("POST", "/api/shortlocate/accept");
  auto decline = fake.requests_to("POST", "/api/shortlocate/decline");
  ASSERT_EQ(issue.size(), 1u);
  ASSERT_EQ(accept.size(), 1u);
  ASSERT_EQ(decline.size(), 1u);
  EXPECT_EQ(issue[0].query_params(), (Params{{"accountId", "ACC-1"}, {"symbol", "BRK B"}, {"quantity", "-4"}}));
  EXPECT_EQ(accept[0].query_params(), (Params{{"accountId", "ACC-1"}, {"shortLocateOrderId", "id&1"}}));
  EXPECT_EQ(decline[0].raw_query(), "accountId=&locateId=id%202");
  // Every request sends an empty body with Content-Length 0, and no target holds the destination.
  for (const auto& r : fake.requests()) {
    EXPECT_EQ(r.target.find("SECRET-DEST"), std::string::npos);
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(r.header("Content-Length"), "0");
  }
  EXPECT_EQ(sent_headers(issue[0]), browser_headers(*broker));
}

// The platform scopes a cookie to a path; the session still sends it as the jar holds it, in the
// one Cookie header of each request.
TEST_F(ShortLocate, LaterRequestsCarryOneCookieHeaderBuiltFromTheJar) {
  FakeReply locate = FakeReply::json(R"({"status":"PENDING"})");
  // The cookie is scoped to a path that is not checked when later requests are sent.
  locate.set_cookies = {"LB=node1; Path=/dx/api"};
  fake.enqueue("POST", "/api/shortlocate/issue", locate);
  auto broker = make();
  CapturedLines lines;
  ASSERT_TRUE(broker->request_short_locate("GME", 100, "D"));
  // place_order posts to the two order paths checked below.
  ASSERT_TRUE(broker->place_order("AAPL", "BUY", "MARKET", 1, std::nullopt, std::nullopt, "DAY", std::nullopt,
                                  std::nullopt));
  std::string jar_text;
  {
    std::lock_guard<std::mutex> lock(jar->mutex);
    // The jar is rendered under its mutex.
    jar_text = cookie_header(jar->cookies);
  }
  EXPECT_NE(jar_text.find("LB=node1"), std::string::npos);
  for (const char* path : {"/api/prospectiveMetrics/orders/single", "/api/orders/single"}) {
    auto sent = fake.requests_to("POST", path);
    ASSERT_EQ(sent.size(), 1u);
    // Each request has exactly one Cookie header, equal to the rendered jar.
    EXPECT_EQ(sent[0].header_values("Cookie"), std::vector<std::string>{jar_text}) << path;
  }
}

TEST_F(ShortLocate, IssueWithoutSetCookiePrintsNoCountLine) {
  auto broker = make();
  CapturedLines lines;
  // No reply is enqueued, and the call still succeeds.
  ASSERT_TRUE(broker->request_short_locate("GME", 1, "D"));
  for (const auto& m : lines.messages()) EXPECT_EQ(m.find("Set-Cookie received"), std::string::npos) << m;
}

}  // namespace
}  // namespace quillmar::dxtrade
