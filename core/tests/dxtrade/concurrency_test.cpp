#include <atomic>
#include <thread>

#include "broker_fixture.hpp"

namespace quillmar::dxtrade {
namespace {

using testing::CapturedLines;
using testing::FakeReply;

class Concurrency : public BrokerFixture {};

// Orders, account switches, short locates and searches from several threads at once on one
// session: every call succeeds, every request reaches the platform whole, and the jar and the
// current account end on accounts the switches named.
TEST_F(Concurrency, OperationsShareOneSessionSafely) {
  std::atomic<int> switches{0};
  fake.set_handler("POST", "/api/accounts/switch", [&](const testing::RecordedRequest& r) {
    int n = ++switches;
    FakeReply reply = FakeReply::json("{}");
    reply.set_cookies = {"SESSION=s" + std::to_string(n) + "; Path=/", "ACCOUNT=" + r.query_param("accountId").value_or("")};
    return reply;
  });
  FakeReply locate = FakeReply::json(R"({"status":"PENDING"})");
  locate.set_cookies = {"LB=node1"};
  fake.set_default("POST", "/api/shortlocate/issue", locate);
  fake.set_default("POST", "/api/orders/single", FakeReply::json(R"({"orderId":1})"));
  fake.set_default("GET", "/api/suggest/multiasset", FakeReply::json(R"({"root":{"suggests":[{"name":"A"}]}})"));

  auto broker = make();
  CapturedLines lines;
  constexpr int kRounds = 8;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        if (!broker->place_order("AAPL", t ? "SELL" : "BUY", "LIMIT", 10 + i, 100.5, std::nullopt, "DAY",
                                 std::nullopt, std::nullopt)) {
          ++failures;
        }
      }
    });
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        if (!broker->switch_account(t ? "ACC-B" : "ACC-A")) ++failures;
      }
    });
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        if (!broker->request_short_locate("GME", 100, "D")) ++failures;
        if (!broker->search_symbol("A")) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();

  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(fake.requests_to("POST", "/api/orders/single").size(), 2u * kRounds);
  EXPECT_EQ(fake.requests_to("POST", "/api/prospectiveMetrics/orders/single").size(), 2u * kRounds);
  EXPECT_EQ(fake.requests_to("POST", "/api/accounts/switch").size(), 2u * kRounds);
  EXPECT_EQ(fake.requests_to("POST", "/api/shortlocate/issue").size(), 2u * kRounds);
  EXPECT_EQ(fake.requests_to("GET", "/api/suggest/multiasset").size(), 2u * kRounds);

  for (const auto& r : fake.requests_to("POST", "/api/orders/single")) {
    const std::string body = r.body;
    EXPECT_TRUE(body.find(R"("accountId":"ACC-1")") != std::string::npos ||
                body.find(R"("accountId":"ACC-A")") != std::string::npos ||
                body.find(R"("accountId":"ACC-B")") != std::string::npos)
        << body;
  }
  const auto final_account = account->get();
  ASSERT_TRUE(final_account);
  std::lock_guard<std::mutex> lock(jar->mutex);
  // The account is set after the jar's lock is released, so the two may come from different
  // switches; each is one of them.
  EXPECT_TRUE(*final_account == "ACC-A" || *final_account == "ACC-B") << *final_account;
  EXPECT_TRUE(jar->cookies.at("ACCOUNT") == "ACC-A" || jar->cookies.at("ACCOUNT") == "ACC-B");
  EXPECT_EQ(jar->cookies.at("LB"), "node1");
  EXPECT_EQ(jar->cookies.size(), 4u);
}

}  // namespace
}  // namespace quillmar::dxtrade
