#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app_options.hpp"
#include "application.hpp"
#include "broker_session.hpp"
#include "journal/order_journal.hpp"
#include "journal/sqlite.hpp"
#include "json/read.hpp"
#include "model/channel.hpp"
#include "testing/captured_lines.hpp"
#include "testing/dxtrade_platform.hpp"
#include "testing/fake_broker.hpp"
#include "testing/settings_folder.hpp"

// Storms of 16 threads sending connect, disconnect, switch_account, refresh, place_order,
// cancel_order and get_state at random, against the fake broker and against the fake DXtrade
// platform. Afterwards the page's last "connection-status" agrees with get_state, no event pump
// is left running once its connection is closed, and every order was journaled and applied under
// its own account. A few seconds each by default; QUILLMAR_STORM_SECONDS sets the length.
namespace quillmar::testing {
namespace {

using namespace std::chrono_literals;

constexpr int kThreads = 16;

std::chrono::seconds storm_length() {
  const char* env = std::getenv("QUILLMAR_STORM_SECONDS");
  const int seconds = env != nullptr ? std::atoi(env) : 0;
  return std::chrono::seconds(seconds > 0 ? seconds : 3);
}

// The window host as the storm needs it: only the last "connection-status" is kept, so a long
// storm does not pile up every state the page was sent.
class StormHost : public app::AppHandle {
 public:
  Status deliver(std::string_view event_name, const std::string& payload_json) override {
    if (event_name != "connection-status") return {};
    std::lock_guard<std::mutex> lock(mutex_);
    last_status_ = payload_json;
    return {};
  }
  Status close_window(std::string_view) override { return {}; }
  bool set_title(std::string_view, std::string_view) override { return true; }

  std::string last_status() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_status_;
  }

 private:
  mutable std::mutex mutex_;
  std::string last_status_;
};

struct Answer {
  bool ok = false;
  std::string text;
};

Answer invoke(app::Application& app, std::string command, std::string args = "{}") {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto answer = promise->get_future();
  app.invoke_handler(app::Invoke{std::move(command), std::move(args), "main",
                                 app::Responder([promise](bool ok, std::string text) {
                                   promise->set_value(Answer{ok, std::move(text)});
                                 })});
  if (answer.wait_for(30s) != std::future_status::ready) return Answer{false, "<no answer>"};
  return answer.get();
}

// An order whose id names the account it belongs to: "A2/17".
Order order_of(const std::string& account, int n) {
  Order o;
  o.order_id = account + "/" + std::to_string(n);
  o.order_chain_id = "chain-" + *o.order_id;
  o.instrument = "AAPL";
  o.status = "WORKING";
  return o;
}

std::string account_of(const std::string& order_id) { return order_id.substr(0, order_id.find('/')); }

void jitter(std::minstd_rand& rng) { std::this_thread::sleep_for(std::chrono::microseconds(rng() % 1500)); }

// A broker that serves one account at a time and answers each fetch with that account's order,
// slowly enough for commands to overlap.
class AccountBroker : public FakeBroker {
 public:
  explicit AccountBroker(unsigned seed) : rng_(seed) {}

  Status switch_account(std::string_view account_id) override {
    pause();
    Status s = FakeBroker::switch_account(account_id);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      account_ = account_id;
    }
    pause();
    return s;
  }
  Result<std::vector<Order>> get_orders() override {
    const std::string account = current();
    pause();
    return std::vector<Order>{order_of(account, ++fetches_)};
  }
  Result<std::vector<Position>> get_positions() override {
    pause();
    return std::vector<Position>{};
  }
  void disconnect() override {
    pause();
    FakeBroker::disconnect();
  }

  // Pushes the current account's order on the stream, as the broker reports a change.
  void push_order() {
    const std::string account = current();
    (void)push(events::Orders{account, {order_of(account, ++fetches_)}});
  }

  std::string current() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return account_;
  }

 private:
  void pause() {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto d = std::chrono::microseconds(rng_() % 1500);
    lock.unlock();
    std::this_thread::sleep_for(d);
  }

  mutable std::mutex mutex_;
  std::minstd_rand rng_;
  std::string account_ = "A1";
  std::atomic<int> fetches_{0};
};

// Runs the storm: each thread sends random commands until the time is up and `exercised` holds
// (on a slow machine a short storm may not have journaled anything yet; it goes on for at most
// twice its length more). `extra`, when given, is one more action a thread may take (what the
// broker does by itself). A thread that disconnected pauses up to `after_disconnect`, so
// connections live long enough to be used.
void run_storm(app::Application& app, const std::vector<std::string>& accounts, std::chrono::milliseconds after_disconnect,
               const std::function<bool()>& exercised, std::function<void()> extra = {}) {
  std::atomic<bool> done{false};
  std::atomic<int> unanswered{0};
  std::mutex tally_mutex;
  std::map<std::string, int> tally;  // "command: reply" -> count
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::minstd_rand rng(static_cast<unsigned>(1000 + t));
      while (!done.load()) {
        // Out of 20: connect 2, disconnect 1, and 3 each for the rest.
        const unsigned pick = rng() % 20;
        std::string command;
        std::string args = "{}";
        if (pick < 2) {
          command = "connect";
        } else if (pick < 3) {
          command = "disconnect";
        } else if (pick < 6) {
          command = "switch_account";
          args = R"({"accountId":")" + accounts[rng() % accounts.size()] + R"("})";
        } else if (pick < 9) {
          command = "refresh";
        } else if (pick < 12) {
          command = "place_order";
          args = R"({"symbol":"AAPL","side":"BUY","orderType":"LIMIT","quantity":1,"price":10,"tif":"DAY"})";
        } else if (pick < 15) {
          command = "cancel_order";
          args = R"({"orderChainId":"chain-1"})";
        } else if (pick < 17 || !extra) {
          command = "get_state";
        } else {
          extra();
          continue;
        }
        Answer a = invoke(app, command, args);
        if (a.text == "<no answer>") ++unanswered;
        {
          std::lock_guard<std::mutex> lock(tally_mutex);
          ++tally[command + ": " + (a.ok ? std::string("ok") : a.text.substr(0, 40))];
        }
        if (command == "disconnect") {
          std::this_thread::sleep_for(std::chrono::milliseconds(rng() % (after_disconnect.count() + 1)));
        }
        jitter(rng);
      }
    });
  }
  const auto length = storm_length();
  std::this_thread::sleep_for(length);
  const auto longest = std::chrono::steady_clock::now() + 2 * length;
  while (!exercised() && std::chrono::steady_clock::now() < longest) std::this_thread::sleep_for(50ms);
  done = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(unanswered, 0);
  // What the storm did, for whoever reads the test's output.
  for (const auto& [what, count] : tally) std::cout << "  " << what << " x" << count << "\n";
}

// The page's last status agrees with get_state: the same connection mark and, while connected,
// the same account. Every order in the state is the current account's.
void expect_page_agrees(app::Application& app, StormHost& host) {
  auto state = json::parse(invoke(app, "get_state").text);
  ASSERT_TRUE(state);
  auto status = json::parse(host.last_status());
  ASSERT_TRUE(status) << host.last_status();
  EXPECT_EQ((*status)["connected"], (*state)["connected"]) << host.last_status() << " " << (*state)["account"];
  if ((*state)["connected"] == true) {
    EXPECT_EQ((*status)["account"], (*state)["account"]);
  }
  if ((*state)["state"].is_object()) {
    for (const auto& o : (*state)["state"]["orders"]) {
      EXPECT_EQ(account_of(o["orderId"].get<std::string>()), (*state)["account"].get<std::string>()) << o.dump();
    }
  }
}

// After a last disconnect no pump runs on.
void expect_no_pump_left(app::Application& app, StormHost& host) {
  EXPECT_EQ(invoke(app, "disconnect").text, "null");
  EXPECT_EQ(host.last_status(), R"({"connected":false,"account":null,"status":"Disconnected"})");
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (app::running_event_pumps() > 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(app::running_event_pumps(), 0u);
}

class Storm : public SettingsFolderTest {
 protected:
  std::filesystem::path journal_path() { return folder() / "quillmar" / "orders.db"; }

  // Whether the journal holds a row yet (read beside the running logger).
  bool journaled_any() {
    std::error_code ec;
    if (!std::filesystem::exists(journal_path(), ec)) return false;
    auto db = journal::sqlite::Connection::open(journal_path().string(), 5000ms);
    if (!db) return false;
    auto any = db->query_text("SELECT count(*) > 0 FROM orders");
    return any && *any && **any == "1";
  }

  // Every journaled row names the account its order belongs to.
  void expect_journal_rows_match() {
    ASSERT_TRUE(journal::wait_for_order_loggers(30s));
    auto db = journal::sqlite::Connection::open(journal_path().string(), 5000ms);
    ASSERT_TRUE(db) << db.error();
    auto rows = db->query_text("SELECT count(*) FROM orders");
    ASSERT_TRUE(rows && *rows);
    EXPECT_NE(**rows, "0");
    auto wrong = db->query_text(
        "SELECT group_concat(account_id || ':' || order_id, ',') FROM orders "
        "WHERE account_id <> substr(order_id, 1, instr(order_id, '/') - 1)");
    ASSERT_TRUE(wrong);
    EXPECT_FALSE(*wrong) << **wrong;
  }

  CapturedLines lines_;
};

TEST_F(Storm, CommandsAgainstTheFakeBroker) {
  std::mutex mutex;
  std::shared_ptr<AccountBroker> latest;
  unsigned seed = 0;
  app::AppOptions options;
  options.pump_receive_timeout = 20ms;
  options.dxtrade_connect = [&](const Config&) -> Result<BrokerConnection> {
    std::lock_guard<std::mutex> lock(mutex);
    latest = std::make_shared<AccountBroker>(++seed);
    // Half of the adapters keep their stream open after disconnect: their pumps end by the stop.
    latest->close_stream_on_disconnect(seed % 2 == 0);
    AppState initial;
    Account a1;
    a1.id = "A1";
    a1.paper_money = true;
    Account a2 = a1;
    a2.id = "A2";
    initial.current_account = a1;
    initial.accounts = {a1, a2};
    return latest->connection(initial);
  };
  auto host = std::make_shared<StormHost>();
  Config config;
  config.broker.base_url = "https://platform.example";
  app::Application app(host, config, options);

  run_storm(app, {"A1", "A2"}, 20ms, [&] { return journaled_any(); }, [&] {
    std::shared_ptr<AccountBroker> broker;
    {
      std::lock_guard<std::mutex> lock(mutex);
      broker = latest;
    }
    if (broker) broker->push_order();
  });

  expect_page_agrees(app, *host);
  expect_no_pump_left(app, *host);
  app.shutdown(10s);
  expect_journal_rows_match();
}

TEST_F(Storm, CommandsAgainstTheFakeDxTradePlatform) {
  ConnectPlatform p;
  PushScript script;
  script.steps.push_back(PushStep::text(push_handshake_frame("5d0c9a1e-7f3b-4e2a-9c8d-1b2a3c4d5e6f")));
  script.steps.push_back(PushStep::text(push_frame(accounts_msg("P1", {{"P1", true}, {"P2", true}}))));
  script.steps.push_back(PushStep::text(push_frame(routes_msg("P1", "ROUTE-P"))));
  script.steps.push_back(PushStep::text(push_frame(orders_msg("P1", {"P1/0"}))));
  p.push.set_default_script(script);
  p.http.set_default("POST", "/api/orders/single", FakeReply::json(R"({"orderId":"x"})"));
  p.http.set_default("DELETE", "/api/orders/cancel", FakeReply::json("{}"));
  p.http.set_default("POST", "/api/orders/historyToOrders", FakeReply::json("{}"));
  // The platform answers a switch and then reports the new account's orders on the stream.
  std::atomic<int> n{0};
  p.http.set_handler("POST", "/api/accounts/switch", [&](const RecordedRequest& r) {
    const std::string account = r.query_param("accountId").value_or("P1");
    const std::string id = account + "/" + std::to_string(++n);
    p.push.push_text(push_frame(orders_msg(account, {id})));
    return FakeReply::json("{}");
  });

  app::AppOptions options;
  options.pump_receive_timeout = 50ms;
  options.dxtrade_connect = [&](const Config& c) { return dxtrade::dxtrade_connect(c, p.options); };
  auto host = std::make_shared<StormHost>();
  app::Application app(host, p.settings("P1"), options);

  run_storm(app, {"P1", "P2"}, 800ms, [&] { return journaled_any(); });

  expect_page_agrees(app, *host);
  expect_no_pump_left(app, *host);
  app.shutdown(10s);
  expect_journal_rows_match();
}

}  // namespace
}  // namespace quillmar::testing
