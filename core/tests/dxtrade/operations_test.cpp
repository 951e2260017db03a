/*
 * Exercises DxTradeBroker operations built by BrokerFixture against its fake HTTP server `fake`,
 * with the fixture's shared `account` holder and cookie `jar`. `make` builds a broker with an
 * optional route, a tracking id and a base URL; `dead_base_url()` gives an address nobody answers.
 * switch_account tests check that the account changes only on an accepted switch, that reply
 * cookies are merged and that the jar lock is not held during the request. The other tests pin the
 * request bodies, queries and headers of subscriptions and order history, show that their outcomes
 * are ignored, and show which calls need no platform at all.
 */
#include <atomic>

#include "broker_fixture.hpp"

namespace quillmar::dxtrade {
namespace {

using testing::CapturedLines;
using testing::FakeReply;

// Named fixture subclass so the switch tests group under their own suite name.
class SwitchAccount : public BrokerFixture {};

TEST_F(SwitchAccount, AcceptedSwitchMergesCookiesAndSetsTheAccount) {
  FakeReply ok = FakeReply::json("{}");
  // The accepted reply sets a new cookie, which must end up in the shared jar.
  ok.set_cookies = {"SESSION=acc2; Path=/"};
  fake.enqueue("POST", "/api/accounts/switch", ok);
  auto broker = make();
  ASSERT_TRUE(broker->switch_account("ACC 2"));
  // The fixture's account holder now reads the new account, space included.
  EXPECT_EQ(account->get(), "ACC 2");
  {
    std::lock_guard<std::mutex> lock(jar->mutex);
    EXPECT_EQ(jar->cookies.at("SESSION"), "acc2");
  }
  auto seen = fake.requests_to("POST", "/api/accounts/switch");
  ASSERT_EQ(seen.size(), 1u);
  // The space in "ACC 2" is encoded in the query and reads back decoded.
  EXPECT_EQ(seen[0].query_param("accountId"), "ACC 2");
  // The headers are built from the jar as it was before the reply, holding only JSESSIONID=j1.
  EXPECT_EQ(sent_headers(seen[0]), switch_headers(broker->base_url, "csrf-1", CookieJar{{"JSESSIONID", "j1"}}));
}

// Other operations and the push reader's refresh need the jar while a switch waits for the
// platform: the switch takes it only to read the cookies and to merge the answer's.
TEST_F(SwitchAccount, JarStaysFreeWhileTheSwitchRequestRuns) {
  // Atomic because the handler runs on the fake server's thread while the test thread reads it.
  std::atomic<bool> jar_free{false};
  fake.set_handler("POST", "/api/accounts/switch", [&](const testing::RecordedRequest&) {
    // `try_lock` succeeds only if the switch is not holding the jar mutex while the request is in
    // flight; it is released at once so the switch can merge afterwards.
    if (jar->mutex.try_lock()) {
      jar->mutex.unlock();
      jar_free = true;
    }
    FakeReply ok = FakeReply::json("{}");
    ok.set_cookies = {"SESSION=acc2"};
    return ok;
  });
  auto broker = make();
  ASSERT_TRUE(broker->switch_account("ACC-2"));
  EXPECT_TRUE(jar_free);
  std::lock_guard<std::mutex> lock(jar->mutex);
  EXPECT_EQ(jar->cookies.at("SESSION"), "acc2");
}

// A refused switch is an HTTP error and leaves the account at the fixture's ACC-1, yet the
// refusal's cookies are still merged.
TEST_F(SwitchAccount, RefusedSwitchFailsAndKeepsTheOldAccount) {
  FakeReply refused = FakeReply::text("not your account", 403);
  refused.set_cookies = {"SESSION=still"};
  fake.enqueue("POST", "/api/accounts/switch", refused);
  auto broker = make();
  CapturedLines lines;
  auto r = broker->switch_account("ACC-9");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), BrokerError::http("HTTP 403 from " + fake.url("/api/accounts/switch?accountId=ACC-9") +
                                         ": not your account"));
  EXPECT_EQ(account->get(), "ACC-1");
  // One log line with status, account and reply body.
  EXPECT_EQ(lines.raw(), std::vector<std::string>{"[auth] switch_account got 403 for account ACC-9: not your account"});
  std::lock_guard<std::mutex> lock(jar->mutex);
  EXPECT_EQ(jar->cookies.at("SESSION"), "still");
}

// An unreachable platform gives an Http error, keeps ACC-1 and logs nothing; only the refusal path
// writes a line.
TEST_F(SwitchAccount, UnreachablePlatformFailsAndKeepsTheOldAccount) {
  auto broker = make(std::string("SMART"), "trk-1", dead_base_url());
  CapturedLines lines;
  auto r = broker->switch_account("ACC-9");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), BrokerErrorKind::Http);
  EXPECT_EQ(account->get(), "ACC-1");
  EXPECT_TRUE(lines.raw().empty());
}

class Subscriptions : public BrokerFixture {};

// Each subscription call sends its symbols in the given order, and an empty list still sends a
// request.
TEST_F(Subscriptions, BodiesListTheSymbolsInOrder) {
  auto broker = make();
  // `subscribe_quotes` makes two PUTs: instruments, then marketdata.
  ASSERT_TRUE(broker->subscribe_quotes({"AAPL", "msft"}));
  ASSERT_TRUE(broker->subscribe_quotes({}));
  ASSERT_TRUE(broker->subscribe_depth({"A", "B"}, {"C"}));
  ASSERT_TRUE(broker->subscribe_time_and_sales({"A"}, {"B", "C"}));

  auto instruments = fake.requests_to("PUT", "/api/instruments/subscribeInstrumentSymbols");
  auto quotes = fake.requests_to("PUT", "/api/marketdata");
  ASSERT_EQ(instruments.size(), 2u);
  ASSERT_EQ(quotes.size(), 2u);
  EXPECT_EQ(instruments[0].body, R"({"instruments":["AAPL","msft"]})");
  EXPECT_EQ(quotes[0].body, R"({"symbolsToAdd":["AAPL","msft"],"symbolsToRemove":[]})");
  EXPECT_EQ(instruments[1].body, R"({"instruments":[]})");
  EXPECT_EQ(quotes[1].body, R"({"symbolsToAdd":[],"symbolsToRemove":[]})");

  auto depth = fake.requests_to("PUT", "/api/marketdepth");
  ASSERT_EQ(depth.size(), 1u);
  // Each depth symbol becomes two entries, ORDER then COMPOSITE_REGIONAL, and keys are written in
  // sorted order.
  EXPECT_EQ(depth[0].body,
            R"({"symbolsToAdd":[{"modelFilter":"ORDER","symbol":"A"},{"modelFilter":"COMPOSITE_REGIONAL","symbol":"A"},)"
            R"({"modelFilter":"ORDER","symbol":"B"},{"modelFilter":"COMPOSITE_REGIONAL","symbol":"B"}],)"
            R"("symbolsToRemove":[{"modelFilter":"ORDER","symbol":"C"},{"modelFilter":"COMPOSITE_REGIONAL","symbol":"C"}]})");
  // No removals still writes `symbolsToRemove` as an empty array.
  EXPECT_EQ(depth_subscription_body({"A"}, {}).dump(),
            R"({"symbolsToAdd":[{"modelFilter":"ORDER","symbol":"A"},{"modelFilter":"COMPOSITE_REGIONAL","symbol":"A"}],"symbolsToRemove":[]})");

  auto tas = fake.requests_to("PUT", "/api/timeandsale");
  ASSERT_EQ(tas.size(), 1u);
  EXPECT_EQ(tas[0].body, R"({"symbolsToAdd":["A"],"symbolsToRemove":["B","C"]})");
  EXPECT_EQ(sent_headers(tas[0]), browser_headers(*broker));
}

// Subscription calls report success whatever the platform answers: a dropped connection, 500, 400
// or no server at all.
TEST_F(Subscriptions, OutcomesAreIgnored) {
  FakeReply dropped;
  dropped.drop_connection = true;
  fake.enqueue("PUT", "/api/instruments/subscribeInstrumentSymbols", dropped);
  fake.enqueue("PUT", "/api/marketdata", FakeReply::text("no", 500));
  fake.enqueue("PUT", "/api/marketdepth", FakeReply::text("no", 400));
  auto broker = make();
  EXPECT_TRUE(broker->subscribe_quotes({"AAPL"}));
  // The marketdata PUT still goes out after the instruments PUT lost its connection.
  EXPECT_EQ(fake.requests_to("PUT", "/api/marketdata").size(), 1u);
  EXPECT_TRUE(broker->subscribe_depth({"A"}, {}));

  auto offline = make(std::nullopt, "t", dead_base_url());
  EXPECT_TRUE(offline->subscribe_quotes({"AAPL"}));
  EXPECT_TRUE(offline->subscribe_depth({"A"}, {"B"}));
  EXPECT_TRUE(offline->subscribe_time_and_sales({"A"}, {"B"}));
}

// The from/to window goes in the query (negative values included) with an empty body and
// Content-Length 0; a 500 or an unreachable platform still returns success.
TEST_F(Subscriptions, OrderHistoryPostsTheWindowAndAlwaysSucceeds) {
  auto broker = make();
  fake.enqueue("POST", "/api/orders/historyToOrders", FakeReply::text("no", 500));
  ASSERT_TRUE(broker->request_order_history(-5, 120));
  auto seen = fake.requests_to("POST", "/api/orders/historyToOrders");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].raw_query(), "from=-5&to=120");
  EXPECT_EQ(seen[0].body, "");
  EXPECT_EQ(seen[0].header("Content-Length"), "0");

  auto offline = make(std::nullopt, "t", dead_base_url());
  EXPECT_TRUE(offline->request_order_history(0, 1));
}

// Positions and orders come back empty without the platform, and `disconnect` leaves the account
// set and the broker usable.
TEST_F(Subscriptions, ListsNameAndDisconnectNeedNoPlatform) {
  auto broker = make(std::nullopt, "t", dead_base_url());
  auto positions = broker->get_positions();
  auto orders = broker->get_orders();
  ASSERT_TRUE(positions);
  ASSERT_TRUE(orders);
  EXPECT_TRUE(positions->empty());
  EXPECT_TRUE(orders->empty());
  EXPECT_EQ(broker->name(), "dxtrade");
  broker->disconnect();
  EXPECT_EQ(account->get(), "ACC-1");
  EXPECT_TRUE(broker->get_positions());
}

}  // namespace
}  // namespace quillmar::dxtrade

namespace quillmar::dxtrade {
namespace {

// Trailing slashes are removed from the base URL; Origin is the trimmed URL and Referer the
// trimmed URL plus one "/".
TEST_F(BrokerFixture, TrailingSlashesOfTheBaseUrlAreDropped) {
  auto broker = make(std::nullopt, "t", fake.base_url() + "//");
  EXPECT_EQ(broker->base_url, fake.base_url());
  ASSERT_TRUE(broker->request_order_history(1, 2));
  auto seen = fake.requests_to("POST", "/api/orders/historyToOrders");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("Origin"), fake.base_url());
  EXPECT_EQ(seen[0].header("Referer"), fake.base_url() + "/");
}

}  // namespace
}  // namespace quillmar::dxtrade
