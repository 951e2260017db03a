#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app_options.hpp"
#include "config/config.hpp"
#include "config/diag.hpp"
#include "journal/order_journal.hpp"
#include "model/channel.hpp"
#include "platform/credential_store.hpp"
#include "testing/captured_lines.hpp"
#include "testing/command_harness.hpp"
#include "testing/fake_broker.hpp"
#include "testing/memory_credential_store.hpp"
#include "testing/settings_folder.hpp"

namespace quillmar::testing {

using namespace std::chrono_literals;

// A journal whose channel the test reads instead of a logger thread.
class JournalProbe {
 public:
  JournalProbe() {
    auto [tx, rx] = make_channel<journal::OrderJournalMessage>();
    sender_ = std::move(tx);
    receiver_ = std::move(rx);
  }
  journal::OrderJournalSender sender() { return journal::OrderJournalSender(sender_); }
  // Drops the probe's own sending end so that the channel closes once the stored sender is gone.
  void release_own_sender() { sender_ = Sender<journal::OrderJournalMessage>(); }

  // The next message within `limit`: a batch as "account:orderId,orderId" (with `statuses`,
  // "account:orderId=STATUS,..."), a stop as "STOP".
  std::optional<std::string> next(std::chrono::milliseconds limit = 5s, bool statuses = false) {
    auto r = receiver_.recv_timeout(limit);
    if (r.status != RecvStatus::Value) return std::nullopt;
    if (auto* batch = std::get_if<journal::OrderJournalBatch>(&*r.value)) {
      std::string out = batch->account_id + ":";
      for (size_t i = 0; i < batch->orders.size(); ++i) {
        if (i > 0) out += ",";
        out += batch->orders[i].order_id.value_or("?");
        if (statuses) out += "=" + batch->orders[i].status.value_or("?");
      }
      return out;
    }
    return std::string("STOP");
  }
  // Everything queued now, without waiting.
  std::vector<std::string> drain(bool statuses = false) {
    std::vector<std::string> out;
    while (auto m = next(0ms, statuses)) out.push_back(*m);
    return out;
  }

 private:
  Sender<journal::OrderJournalMessage> sender_;
  Receiver<journal::OrderJournalMessage> receiver_;
};

// Debug lines on for one test (the switch stays forced off afterwards).
struct DebugLinesOn {
  DebugLinesOn() { detail::force_debug_enabled_for_tests(true); }
  ~DebugLinesOn() { detail::force_debug_enabled_for_tests(false); }
  DebugLinesOn(const DebugLinesOn&) = delete;
  DebugLinesOn& operator=(const DebugLinesOn&) = delete;
};

inline Account account(std::string id, std::optional<bool> paper) {
  Account a;
  a.id = std::move(id);
  a.paper_money = paper;
  return a;
}

inline Order order(std::string id, std::string symbol = "AAPL") {
  Order o;
  o.order_id = id;
  o.order_chain_id = "chain-" + id;
  o.instrument = std::move(symbol);
  o.status = "WORKING";
  return o;
}

inline Position position(std::optional<std::string> symbol, std::optional<double> quantity,
                         std::optional<std::string> code = std::nullopt) {
  Position p;
  p.symbol = std::move(symbol);
  p.quantity = quantity;
  if (code) p.position_key = PositionKey{std::nullopt, std::move(code)};
  return p;
}

inline Instrument instrument(std::string symbol, std::optional<std::string> id = std::nullopt,
                             std::optional<std::string> description = std::nullopt) {
  Instrument i;
  i.symbol = std::move(symbol);
  i.id = std::move(id);
  i.description = std::move(description);
  return i;
}

// A state with the paper account A1 current and the live account L2 beside it.
inline AppState account_state() {
  AppState s;
  s.current_account = account("A1", true);
  s.accounts = {account("A1", true), account("L2", false)};
  return s;
}

inline Config dxtrade_config() {
  Config c;
  c.broker.base_url = "https://platform.example";
  c.hotkeys = default_hotkeys();
  return c;
}

// APPDATA on a temporary folder, the credential store in memory, standard error captured, and a
// command harness whose connects hand out fake brokers and whose journals are probes.
class CommandTest : public SettingsFolderTest {
 protected:
  CommandTest() { platform::set_credential_store_for_tests(store_); }
  ~CommandTest() override {
    harness_.reset();
    platform::set_credential_store_for_tests(nullptr);
  }

  // Connects hand out the queued brokers in order, the last one handed out again once none is left.
  void queue_broker(std::shared_ptr<FakeBroker> broker, AppState initial = account_state()) {
    std::lock_guard<std::mutex> lock(mutex_);
    brokers_.emplace_back(std::move(broker), std::move(initial));
  }

  app::AppOptions options() {
    app::AppOptions o;
    o.dxtrade_connect = [this](const Config&) { return next_connection(); };
    o.ibkr_connect = [this](const Config&) { return next_connection(); };
    o.start_order_logger = [this]() -> tl::expected<journal::OrderJournalSender, std::string> {
      std::lock_guard<std::mutex> lock(mutex_);
      if (journal_failure_) return tl::unexpected(*journal_failure_);
      journals_.push_back(std::make_shared<JournalProbe>());
      return journals_.back()->sender();
    };
    o.pump_receive_timeout = 20ms;
    return o;
  }

  CommandHarness& start(std::optional<Config> config = dxtrade_config()) {
    harness_ = std::make_unique<CommandHarness>(std::move(config), options());
    return *harness_;
  }

  // Starts with `broker` queued, connects and waits until its pump has started the stream.
  CommandHarness& start_connected(AppState initial = account_state(), std::optional<Config> config = dxtrade_config()) {
    queue_broker(broker_, std::move(initial));
    start(std::move(config));
    connect_ok();
    return *harness_;
  }

  // The same without waiting for the stream (for a stream that cannot start).
  CommandHarness& start_connected_without_stream() {
    queue_broker(broker_);
    start();
    EXPECT_EQ(harness_->invoke("connect"), (CommandReply{true, true, "null"}));
    return *harness_;
  }

  void connect_ok() {
    CommandReply r = harness_->invoke("connect");
    ASSERT_EQ(r, (CommandReply{true, true, "null"}));
    ASSERT_TRUE(brokers_used_.back()->wait_stream_started());
  }

  // Pushes an event on the stream and waits until the pump has handled it: a price event follows
  // it and its "state-update" is awaited, so everything the first one caused is recorded.
  void push_and_settle(BrokerEvent event, FakeBroker& broker) {
    ASSERT_TRUE(broker.push(std::move(event)));
    settle(broker);
  }

  // Waits until the pump has handled everything pushed so far (a marker quote follows it).
  void settle(FakeBroker& broker) {
    PriceQuote q;
    q.symbol = "SETTLE";
    q.bid = static_cast<double>(++settle_);
    ASSERT_TRUE(broker.push(events::PriceUpdate{q}));
    const std::string marker = "\"symbol\":\"SETTLE\",\"bid\":" + std::to_string(settle_) + ".0";
    ASSERT_TRUE(harness_->events().wait_until([&](const std::vector<RecordingSink::Event>& events) {
      return !events.empty() && events.back().name == "state-update" &&
             events.back().payload.find(marker) != std::string::npos;
    }));
  }

  size_t count(std::string_view name) const {
    size_t n = 0;
    for (const auto& e : harness_->events().events()) n += e.name == name ? 1 : 0;
    return n;
  }

  // Names of the events recorded after the first `from`.
  std::vector<std::string> names_after(size_t from) const {
    auto names = harness_->event_names();
    return std::vector<std::string>(names.begin() + static_cast<long>(std::min(from, names.size())), names.end());
  }

  std::shared_ptr<JournalProbe> journal(size_t index = 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    return index < journals_.size() ? journals_[index] : nullptr;
  }

  void fail_journal_start(std::string text) {
    std::lock_guard<std::mutex> lock(mutex_);
    journal_failure_ = std::move(text);
  }

  std::shared_ptr<MemoryCredentialStore> store_ = std::make_shared<MemoryCredentialStore>();
  std::shared_ptr<FakeBroker> broker_ = std::make_shared<FakeBroker>();
  std::unique_ptr<CommandHarness> harness_;
  CapturedLines lines_;

 private:
  Result<BrokerConnection> next_connection() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!brokers_.empty()) {
      last_ = std::move(brokers_.front());
      brokers_.pop_front();
    }
    if (!last_) return fail(BrokerError::config("no broker queued"));
    auto [broker, initial] = *last_;
    brokers_used_.push_back(broker);
    return broker->connection(std::move(initial));
  }

  std::mutex mutex_;
  std::deque<std::pair<std::shared_ptr<FakeBroker>, AppState>> brokers_;
  std::optional<std::pair<std::shared_ptr<FakeBroker>, AppState>> last_;
  std::vector<std::shared_ptr<FakeBroker>> brokers_used_;
  std::vector<std::shared_ptr<JournalProbe>> journals_;
  std::optional<std::string> journal_failure_;
  int settle_ = 0;
};

}  // namespace quillmar::testing
