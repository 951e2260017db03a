/*
 * Tests the program's own broker connect against an in-process demo platform. The fixture installs
 * an in-memory credential store and saves the credentials the demo accepts. It also shortens the
 * connect waits so that a connect finishes quickly. `connect` points a fresh config at the demo's
 * base URL. The first test checks the state snapshot the connect returns. The second shows that
 * other credentials fail with a login error. The third starts the event stream from the
 * connection's starter, places an order and requests a short locate, then waits with `next` for
 * the matching events.
 */
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "config/credentials.hpp"
#include "dxtrade/connect.hpp"
#include "platform/credential_store.hpp"
#include "testing/demo_platform.hpp"
#include "testing/memory_credential_store.hpp"
#include "testing/captured_lines.hpp"

namespace quillmar {
namespace {

using namespace std::chrono_literals;

// The demo platform as the program's own DXtrade connect sees it.
class DemoPlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::set_credential_store_for_tests(store_);
    // The demo accepts only this user name and password; the refusal test overwrites it with a
    // wrong password.
    ASSERT_TRUE(save_credentials("demo", "demo"));
    // Short waits and read timeouts, so the connect and its switch and drain steps take
    // milliseconds rather than seconds.
    options_.after_switch_wait = 0ms;
    options_.switch_drain = 200ms;
    options_.switch_drain_read = 20ms;
    options_.after_settings_wait = 0ms;
    options_.push.after_accounts = 150ms;
    options_.push.read_timeout = 20ms;
    options_.reader.read_timeout = 20ms;
  }
  void TearDown() override { platform::set_credential_store_for_tests(nullptr); }

  Result<BrokerConnection> connect() {
    Config config;
    config.broker.base_url = demo_.base_url();
    return dxtrade::dxtrade_connect(config, options_);
  }

  // Reads events until one satisfies `wanted`.
  static std::optional<BrokerEvent> next(EventStream& stream, const std::function<bool(const BrokerEvent&)>& wanted) {
    // Reads at most 200 events, each with up to five seconds' wait; a timeout or a closed stream
    // ends the search with nullopt.
    for (int i = 0; i < 200; ++i) {
      auto r = stream.events.recv_timeout(5s);
      if (r.status != RecvStatus::Value) return std::nullopt;
      if (wanted(*r.value)) return std::move(r.value);
    }
    return std::nullopt;
  }

  testing::CapturedLines lines_;
  std::shared_ptr<testing::MemoryCredentialStore> store_ = std::make_shared<testing::MemoryCredentialStore>();
  // The demo ticks quotes every 50 ms and answers a locate request with a quote after 20 ms.
  testing::DemoPlatform demo_{{.tick_interval = 50ms, .locate_quote_delay = 20ms}};
  dxtrade::DxTradeConnectOptions options_;
};

TEST_F(DemoPlatformTest, ShowsAnAccountWithPositionsOrdersQuotesAndLocateDestinations) {
  auto conn = connect();
  ASSERT_TRUE(conn) << conn.error().display();
  const AppState& s = conn->state;
  ASSERT_TRUE(s.current_account);
  EXPECT_EQ(s.current_account->id, "DEMO-1");
  ASSERT_EQ(s.accounts.size(), 2u);
  EXPECT_EQ(s.accounts[1].paper_money, true);
  ASSERT_EQ(s.positions.size(), 2u);
  EXPECT_EQ(s.positions[0].symbol, "AAPL");
  EXPECT_EQ(s.positions[0].quantity, 100.0);
  EXPECT_EQ(s.positions[1].symbol, "TSLA");
  EXPECT_EQ(s.positions[1].quantity, -50.0);
  // The first order is filled and the last one is still working.
  ASSERT_EQ(s.orders.size(), 5u);
  EXPECT_EQ(s.orders[0].status, "FILLED");
  EXPECT_EQ(s.orders[4].status, "WORKING");
  ASSERT_TRUE(s.metrics);
  EXPECT_GT(s.metrics->stock_buying_power.value_or(0), 0.0);
  EXPECT_EQ(s.prices.size(), 5u);
  EXPECT_EQ(s.short_locate_destinations.size(), 2u);
}

TEST_F(DemoPlatformTest, RefusesOtherCredentials) {
  ASSERT_TRUE(save_credentials("demo", "guess"));
  auto conn = connect();
  ASSERT_FALSE(conn);
  // The error must be a login error, not a connection or platform failure.
  EXPECT_EQ(conn.error().kind(), BrokerErrorKind::Login);
}

TEST_F(DemoPlatformTest, FillsMarketOrdersAndQuotesLocates) {
  std::atomic<int> arrivals{0};
  // Runs when the demo receives an order; the counter is atomic because the test thread also reads
  // it.
  demo_.on_order([&](const testing::DemoOrderArrival& a) {
    EXPECT_EQ(a.symbol, "GME");
    EXPECT_EQ(a.side, "BUY");
    ++arrivals;
  });
  auto conn = connect();
  ASSERT_TRUE(conn) << conn.error().display();
  // The starter is moved from and used once; `started` must hold a value, and that value must
  // itself hold the stream.
  auto started = std::move(conn->starter).start();
  ASSERT_TRUE(started && *started);
  EventStream stream = std::move(**started);

  ASSERT_TRUE(conn->broker->place_order("GME", "BUY", "MARKET", 30, std::nullopt, std::nullopt, "DAY", std::nullopt,
                                        std::nullopt));
  // The order has already reached the demo when `place_order` returns.
  EXPECT_EQ(arrivals.load(), 1);
  // The new position makes three; GME sits at index 1, between AAPL and TSLA.
  auto positions = next(stream, [](const BrokerEvent& e) {
    auto* p = std::get_if<events::Positions>(&e);
    return p != nullptr && p->positions.size() == 3;
  });
  ASSERT_TRUE(positions);
  EXPECT_EQ(std::get<events::Positions>(*positions).positions[1].quantity, 30.0);

  ASSERT_TRUE(conn->broker->request_short_locate("GME", 500, "DEMO_SHORT_LOCATE"));
  // Earlier updates for the same locate may come first, so this waits for the one whose status is
  // Quoted.
  auto quoted = next(stream, [](const BrokerEvent& e) {
    auto* u = std::get_if<events::ShortLocateUpdate>(&e);
    return u != nullptr && u->request.status == ShortLocateStatus::Quoted;
  });
  ASSERT_TRUE(quoted);
  const ShortLocateRequest& locate = std::get<events::ShortLocateUpdate>(*quoted).request;
  ASSERT_TRUE(locate.quote);
  EXPECT_EQ(locate.quote->available_quantity, 500);
  EXPECT_TRUE(conn->broker->accept_short_locate(locate.id));
  // Accepting the same locate a second time fails.
  EXPECT_FALSE(conn->broker->accept_short_locate(locate.id)) << "an accepted locate is not quoted any more";

  // The test's receiver is dropped before the stream's worker thread is joined.
  stream.events = Receiver<BrokerEvent>();
  stream.worker.thread().join();
}

}  // namespace
}  // namespace quillmar
