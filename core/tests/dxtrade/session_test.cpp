/*
 * Tests the session helpers: the cookie jar filled from Set-Cookie headers and rendered back into
 * a Cookie header, the header lists sent with each kind of request, the turning of HTTP failures
 * into BrokerError text clipped to 500 characters, and request_account_switch against a fake
 * platform. Cookies flow one way here. merge_set_cookies folds replies into a CookieJar, and
 * cookie_header renders the jar as the Cookie value in each header set. CapturedLines collects the
 * log lines written after it is created, so tests create it right before the calls whose output
 * they check.
 */
#include "dxtrade/session.hpp"

#include <gtest/gtest.h>

#include "testing/captured_lines.hpp"
#include "testing/fake_dxtrade.hpp"

namespace quillmar::dxtrade {
namespace {

using testing::CapturedLines;
using testing::FakeDxTrade;
using testing::FakeReply;

// The expected Sec-CH-UA value, 65 characters long, shared by the page and request header sets.
const std::string kBrand = R"brand("Not(A:Brand";v="99", "Google Chrome";v="133", "Chromium";v="133")brand";

// Builds a 200 plain-text reply with one header per given cookie. The header name's case
// alternates with the cookie's length: "A=1" (3 characters) goes under "Set-Cookie" and "ok=1" (4)
// under "set-cookie". Merging must therefore match the header name regardless of case.
net::HttpReply reply_with_cookies(std::vector<std::string> set_cookies) {
  net::HttpReply r;
  r.status = 200;
  r.headers.emplace_back("Content-Type", "text/plain");
  for (auto& c : set_cookies) r.headers.emplace_back(c.size() % 2 ? "Set-Cookie" : "set-cookie", std::move(c));
  return r;
}

TEST(CookieJar, MergesSetCookieHeaders) {
  struct Case {
    const char* name;
    // One inner vector per reply; each string is one Set-Cookie header value.
    std::vector<std::vector<std::string>> replies;
    CookieJar expected;
  };
  // In the first case, Max-Age=0 and an empty value do not delete the entry. The last reply leaves
  // SESSION holding "".
  const Case cases[] = {
      {"attributes ignored, later replies replace, deletions keep the entry",
       {{"SESSION=abc; Path=/; HttpOnly"},
        {"SESSION=def; Max-Age=0"},
        {"SESSION=; Expires=Thu, 01 Jan 1970 00:00:00 GMT"}},
       {{"SESSION", ""}}},
      {"blanks trimmed around name and value", {{" lang = en US ; Secure"}}, {{"lang", "en US"}}},
      {"unicode blanks trimmed too", {{"\xC2\xA0k\xE2\x80\x83=\tv\xE3\x80\x80"}}, {{"k", "v"}}},
      {"value keeps later equals signs", {{"tok=a=b=c; Path=/"}}, {{"tok", "a=b=c"}}},
      {"no equals sign skipped", {{"garbage; Path=/", "ok=1"}}, {{"ok", "1"}}},
      {"empty name stored", {{"=orphan"}}, {{"", "orphan"}}},
      {"last of one name in one reply wins", {{"A=1", "B=2", "A=3"}}, {{"A", "3"}, {"B", "2"}}},
      {"names are case-sensitive", {{"sid=1", "SID=2"}}, {{"sid", "1"}, {"SID", "2"}}},
      // What cannot go into a Cookie header line is dropped; the value held before stays.
      {"control characters drop the cookie",
       {{"S=ok"},
        {"S=a\rb", "T=x\ny", std::string("U=a\0b", 5), "V=\x01", "W\x7f=1", "X=tab\tinside", "S2=\xC3\xA9"}},
       {{"S", "ok"}, {"X", "tab\tinside"}, {"S2", "\xC3\xA9"}}},
  };
  // Each case starts from an empty jar and merges its replies in order.
  for (const auto& c : cases) {
    CookieJar jar;
    for (const auto& r : c.replies) merge_set_cookies(jar, reply_with_cookies(r));
    EXPECT_EQ(jar, c.expected) << c.name;
  }
}

TEST(CookieJar, HeaderTextAndSplitting) {
  // An empty jar gives an empty header. An empty name still renders its "=" and value.
  EXPECT_EQ(cookie_header({}), "");
  EXPECT_EQ(cookie_header({{"", "orphan"}}), "=orphan");
  const std::string two = cookie_header({{"a", "1"}, {"b", "2"}});
  // The jar's iteration order is not fixed, so either order of the two pairs is accepted.
  EXPECT_TRUE(two == "a=1; b=2" || two == "b=2; a=1") << two;

  // Splitting an empty header gives one empty piece, not none, and that piece yields one empty
  // name.
  EXPECT_EQ(split_cookie_header(""), std::vector<std::string>{""});
  EXPECT_EQ(split_cookie_pairs(split_cookie_header("")), std::vector<std::string>{""});
  // A value holding "; " splits into an extra piece and an extra name.
  EXPECT_EQ(split_cookie_header("a=1; b=x; y"), (std::vector<std::string>{"a=1", "b=x", "y"}));
  // A piece without "=" is taken whole as the name, and "=v" gives an empty name.
  EXPECT_EQ(split_cookie_pairs({"a=1", "b=x", "y", "=v"}), (std::vector<std::string>{"a", "b", "y", ""}));
  // Only "; " separates pieces, so a bare ";" stays inside one piece.
  EXPECT_EQ(split_cookie_header("a=1;b=2"), std::vector<std::string>{"a=1;b=2"});
}

// len is the length of the rendered Cookie header: "SESSION=secret-value" is 20 and "we\"ird=x" is
// 8. The empty jar shows one empty name, because splitting "" gives one piece.
TEST(CookieJar, LogCookieKeysShowsNamesAndLengthNeverValues) {
  CapturedLines lines;
  log_cookie_keys({});
  log_cookie_keys({{"SESSION", "secret-value"}});
  log_cookie_keys({{"we\"ird", "x"}});
  auto raw = lines.raw();
  ASSERT_EQ(raw.size(), 3u);
  // Every raw line carries a stamp, which messages() leaves out.
  for (const auto& l : raw) EXPECT_TRUE(CapturedLines::stamped(l)) << l;
  auto m = lines.messages();
  EXPECT_EQ(m[0], R"([sls] Cookie keys: [""] (len=0))");
  EXPECT_EQ(m[1], R"([sls] Cookie keys: ["SESSION"] (len=20))");
  EXPECT_EQ(m[2], R"([sls] Cookie keys: ["we\"ird"] (len=8))");
  // The cookie value must appear in no logged line, stamped or not.
  for (const auto& l : raw) EXPECT_EQ(l.find("secret-value"), std::string::npos);
}

TEST(HeaderSets, MatchTheBrowserClientInOrder) {
  // Header lists are compared as ordered vectors, so both order and exact text matter.
  const HeaderList page = {
      {"Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,image/apng,*/*;q=0.8"},
      {"Accept-Language", "en-US,en;q=0.9"},
      {"Accept-Encoding", "gzip, deflate, br, zstd"},
      {"Sec-CH-UA", kBrand},
      {"Sec-CH-UA-Mobile", "?0"},
      {"Sec-CH-UA-Platform", "\"Linux\""},
      {"Sec-Fetch-Dest", "document"},
      {"Sec-Fetch-Mode", "navigate"},
      {"Sec-Fetch-Site", "none"},
      {"Sec-Fetch-User", "?1"},
      {"Upgrade-Insecure-Requests", "1"},
  };
  EXPECT_EQ(login_page_headers(), page);
  // The length checks fix the Accept and brand strings exactly.
  EXPECT_EQ(page[0].second.size(), 96u);
  EXPECT_EQ(kBrand.size(), 65u);

  const CookieJar jar = {{"S", "v"}};
  // The full request header set. Origin is the base URL, Referer is the base with a trailing
  // slash, and Cookie comes last.
  const HeaderList all = {
      {"Content-Type", "application/json; charset=UTF-8"},
      {"Accept", "*/*"},
      {"Accept-Language", "en-US,en;q=0.9"},
      {"Accept-Encoding", "gzip, deflate, br, zstd"},
      {"X-Requested-With", "XMLHttpRequest"},
      {"X-CSRF-Token", "tok"},
      {"X-Atmosphere-tracking-id", "trk"},
      {"Sec-CH-UA", kBrand},
      {"Sec-CH-UA-Mobile", "?0"},
      {"Sec-CH-UA-Platform", "\"Linux\""},
      {"Sec-Fetch-Dest", "empty"},
      {"Sec-Fetch-Mode", "cors"},
      {"Sec-Fetch-Site", "same-origin"},
      {"Origin", "https://dx.example/web"},
      {"Referer", "https://dx.example/web/"},
      {"Cookie", "S=v"},
  };
  // Copies all but the named headers and keeps the remaining order, giving the expected lists for
  // the smaller header sets.
  auto without = [&](std::initializer_list<const char*> names) {
    HeaderList out;
    for (const auto& h : all) {
      bool drop = false;
      for (const char* n : names) drop = drop || h.first == n;
      if (!drop) out.push_back(h);
    }
    return out;
  };
  EXPECT_EQ(browser_headers("https://dx.example/web", "tok", "trk", jar), all);
  // The switch set drops only the tracking id. The login set drops the tracking id and the CSRF
  // token.
  EXPECT_EQ(switch_headers("https://dx.example/web", "tok", jar), without({"X-Atmosphere-tracking-id"}));
  EXPECT_EQ(login_headers("https://dx.example/web", jar), without({"X-Atmosphere-tracking-id", "X-CSRF-Token"}));
  // The settings write set takes no base URL and sends only content type, token and cookie.
  EXPECT_EQ(settings_write_headers("tok", jar), (HeaderList{{"Content-Type", "application/json; charset=UTF-8"},
                                                            {"X-CSRF-Token", "tok"},
                                                            {"Cookie", "S=v"}}));

  // Empty token, tracking id and jar are still sent, as empty values.
  auto empty = browser_headers("b", "", "", CookieJar{});
  // All 16 headers stay, at the same positions as in the full list: token at 5, tracking id at 6,
  // Cookie at 15.
  ASSERT_EQ(empty.size(), 16u);
  EXPECT_EQ(empty[5], (std::pair<std::string, std::string>{"X-CSRF-Token", ""}));
  EXPECT_EQ(empty[6], (std::pair<std::string, std::string>{"X-Atmosphere-tracking-id", ""}));
  EXPECT_EQ(empty[15], (std::pair<std::string, std::string>{"Cookie", ""}));
}

TEST(HttpErrors, TransportTextOrStatusUrlAndBody) {
  net::HttpFailure transport{net::HttpFailureKind::Transport, "connection refused", std::nullopt};
  // A transport failure becomes an Http error holding the failure's own text.
  EXPECT_EQ(broker_error_from_http(transport), BrokerError::http("connection refused"));

  net::HttpReply reply;
  reply.status = 500;
  reply.url = "http://h/api/x";
  reply.body = "boom";
  net::HttpFailure status{net::HttpFailureKind::Status, "HTTP status server error", reply};
  // A status failure is rewritten as "HTTP <status> from <url>: <body>", and the failure's own
  // message is dropped.
  EXPECT_EQ(broker_error_from_http(status), BrokerError::http("HTTP 500 from http://h/api/x: boom"));

  // When reading the body failed, the body counts as empty text, so the error ends after ": ".
  status.reply->body_error = "timed out";
  EXPECT_EQ(broker_error_from_http(status), BrokerError::http("HTTP 500 from http://h/api/x: "));
  EXPECT_EQ(text_or_empty(*status.reply), "");
}

// Platform text in an error the trader sees is cut to 500 characters, never inside a character.
TEST(HttpErrors, PlatformTextIsClippedTo500Characters) {
  // The body has 700 two-byte characters, 1400 bytes. The expected clip is 500 characters, which
  // is 1000 bytes.
  std::string long_body, clipped;
  for (int i = 0; i < 700; ++i) long_body += "\xC3\xA9";
  for (int i = 0; i < 500; ++i) clipped += "\xC3\xA9";
  net::HttpReply reply;
  reply.status = 502;
  reply.url = "http://h/" + std::string(600, 'u');
  reply.body = long_body;
  net::HttpFailure status{net::HttpFailureKind::Status, "HTTP status server error", reply};
  EXPECT_EQ(broker_error_from_http(status),
            BrokerError::http("HTTP 502 from http://h/" + std::string(491, 'u') + ": " + clipped));
  net::HttpFailure transport{net::HttpFailureKind::Transport, std::string(900, 't'), std::nullopt};
  // Transport text is clipped to 500 characters as well.
  EXPECT_EQ(broker_error_from_http(transport), BrokerError::http(std::string(500, 't')));
}

TEST(ClipForLine, CutsByCharactersAndEscapesControls) {
  EXPECT_EQ(clip_for_line("abc", 2), "ab");
  // The limit counts characters, so two two-byte characters keep all four bytes.
  EXPECT_EQ(clip_for_line("\xC3\xA9\xC3\xA9\xC3\xA9", 2), "\xC3\xA9\xC3\xA9");
  // A three-byte character is kept whole at limit 1, not cut inside.
  EXPECT_EQ(clip_for_line("\xE2\x82\xAC" "x", 1), "\xE2\x82\xAC");
  EXPECT_EQ(clip_for_line("a\nb\r\x1b", 10), "a\\nb\\r\\u{1b}");
  // With no limit given, the clip is 500 characters.
  EXPECT_EQ(clip_for_line(std::string(600, 'q')).size(), 500u);
}

// Each test gets a fake platform under the /dx prefix, an HTTP agent, and a jar that starts with
// one JSESSIONID entry.
class AccountSwitch : public ::testing::Test {
 protected:
  FakeDxTrade fake{{.prefix = "/dx"}};
  net::HttpAgent agent;
  CookieJar jar{{"JSESSIONID", "j1"}};
};

TEST_F(AccountSwitch, SendsTheSwitchHeadersAndMergesTheReplyCookies) {
  FakeReply ok = FakeReply::json("{}");
  ok.set_cookies = {"SESSION=s2; Path=/"};
  fake.enqueue("POST", "/api/accounts/switch", ok);
  CapturedLines lines;
  // The arguments are the base URL, the CSRF token, the account id and the jar, which the call
  // updates.
  auto r = request_account_switch(agent, fake.base_url(), "tok", "A&B 1", jar);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->status, 200);
  // A 200 reply carries no refusal, and a success writes no log line.
  EXPECT_FALSE(r->refusal);
  // The reply's SESSION cookie is merged into the jar.
  EXPECT_EQ(jar.at("SESSION"), "s2");
  EXPECT_TRUE(lines.raw().empty());

  auto seen = fake.requests_to("POST", "/api/accounts/switch");
  ASSERT_EQ(seen.size(), 1u);
  // The account id is percent-encoded in the query, and the request has an empty body.
  EXPECT_EQ(seen[0].raw_query(), "accountId=A%26B%201");
  EXPECT_EQ(seen[0].query_param("accountId"), "A&B 1");
  EXPECT_EQ(seen[0].body, "");
  HeaderList sent;
  // Host, User-Agent and Content-Length are left out before comparing. The rest must equal the
  // switch set built from the jar as it was before the reply.
  for (const auto& h : seen[0].headers) {
    if (h.first != "Host" && h.first != "User-Agent" && h.first != "Content-Length") sent.push_back(h);
  }
  EXPECT_EQ(sent, switch_headers(fake.base_url(), "tok", CookieJar{{"JSESSIONID", "j1"}}));
}

// A 403 is not a failed call: the result holds the status and a refusal error.
TEST_F(AccountSwitch, ErrorStatusIsPrintedMergedAndReportedAsRefusal) {
  FakeReply refused = FakeReply::text("no such\naccount", 403);
  refused.set_cookies = {"SESSION=after-403"};
  fake.enqueue("POST", "/api/accounts/switch", refused);
  CapturedLines lines;
  auto r = request_account_switch(agent, fake.base_url(), "tok", "ACC9", jar);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 403);
  ASSERT_TRUE(r->refusal);
  // The refusal text names the URL with its query and keeps the raw body, newline included.
  EXPECT_EQ(r->refusal->text(), "HTTP 403 from " + fake.url("/api/accounts/switch?accountId=ACC9") +
                                    ": no such\naccount");
  // Cookies from a refused reply are merged too.
  EXPECT_EQ(jar.at("SESSION"), "after-403");
  // The logged line escapes the body's newline as \n.
  EXPECT_EQ(lines.raw(), std::vector<std::string>{"[auth] switch_account got 403 for account ACC9: no such\\naccount"});
}

TEST_F(AccountSwitch, LongRefusalIsClippedInTheLineAndTheError) {
  // The body is 70000 n's and a newline; the newline lies past the clip.
  fake.enqueue("POST", "/api/accounts/switch", FakeReply::text(std::string(70000, 'n') + "\n", 403));
  CapturedLines lines;
  auto r = request_account_switch(agent, fake.base_url(), "tok", "ACC9", jar);
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->refusal);
  const std::string text = r->refusal->text();
  // Both the refusal text and the log line keep only the first 500 characters of the body.
  EXPECT_EQ(text.substr(text.find(": ") + 2), std::string(500, 'n'));
  EXPECT_EQ(lines.raw(),
            std::vector<std::string>{"[auth] switch_account got 403 for account ACC9: " + std::string(500, 'n')});
}

TEST_F(AccountSwitch, TransportFailureFailsQuietlyAndLeavesTheJar) {
  // A fake is created and destroyed, leaving a base URL with nothing answering.
  const std::string dead = [] {
    FakeDxTrade gone;
    return gone.base_url();
  }();
  CapturedLines lines;
  // A transport failure is an Http error. The jar keeps its entries and nothing is logged.
  auto r = request_account_switch(agent, dead, "tok", "ACC9", jar);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), BrokerErrorKind::Http);
  EXPECT_EQ(jar, (CookieJar{{"JSESSIONID", "j1"}}));
  EXPECT_TRUE(lines.raw().empty());
}

}  // namespace
}  // namespace quillmar::dxtrade
