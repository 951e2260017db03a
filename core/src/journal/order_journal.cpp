#include "journal/order_journal.hpp"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "config/config.hpp"
#include "config/diag.hpp"
#include "journal/order_store.hpp"
#include "platform/thread_name.hpp"

namespace quillmar::journal {
namespace {

namespace fs = std::filesystem;

// A flag that is set once and waited for with a bound.
class Latch {
 public:
  void set() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      set_ = true;
    }
    ready_.notify_all();
  }
  bool wait_for(std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> lock(mutex_);
    return ready_.wait_for(lock, bound, [&] { return set_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  bool set_ = false;
};

// How many loggers are running. Never destroyed: detached loggers may still end after main.
struct LiveLoggers {
  std::mutex mutex;
  std::condition_variable ended;
  size_t count = 0;
};

LiveLoggers& live_loggers() {
  static auto* live = new LiveLoggers();
  return *live;
}

// Counts one running logger from its creation to its destruction.
class LiveLoggerToken {
 public:
  LiveLoggerToken() {
    std::lock_guard<std::mutex> lock(live_loggers().mutex);
    ++live_loggers().count;
  }
  LiveLoggerToken(LiveLoggerToken&& other) noexcept : owned_(std::exchange(other.owned_, false)) {}
  LiveLoggerToken& operator=(LiveLoggerToken&&) = delete;
  LiveLoggerToken(const LiveLoggerToken&) = delete;
  LiveLoggerToken& operator=(const LiveLoggerToken&) = delete;
  ~LiveLoggerToken() {
    if (!owned_) return;
    auto& live = live_loggers();
    {
      std::lock_guard<std::mutex> lock(live.mutex);
      --live.count;
    }
    live.ended.notify_all();
  }

 private:
  bool owned_ = true;
};

void print_thread_error(std::string_view text) { diag_line(fmt::format("[order-logger] thread error: {}", text)); }

// Writes batches until a stop message or the end of the channel. The store is closed before the
// stop message is let go, so a waiting drain wakes only once everything is on disk.
void log_orders(Receiver<OrderJournalMessage>& receiver, const fs::path& db_path) {
  auto store = OrderStore::open(db_path);
  if (!store) {
    print_thread_error(store.error());
    return;
  }
  diag_line(fmt::format("[order-logger] started, db={}", path_display(db_path)));
  for (;;) {
    std::optional<OrderJournalMessage> message = receiver.recv();
    if (!message || std::holds_alternative<OrderJournalStop>(*message)) {
      diag_line("[order-logger] shutting down");
      store->close();
      return;
    }
    const auto& batch = std::get<OrderJournalBatch>(*message);
    if (auto written = store->write_batch(batch.account_id, batch.orders.items()); !written) {
      diag_line(fmt::format("[order-logger] insert error: {}", written.error()));
    }
  }
}

void run_logger_body(Receiver<OrderJournalMessage> receiver, const fs::path& db_path) {
  try {
    log_orders(receiver, db_path);
  } catch (const std::exception& e) {
    print_thread_error(e.what());
  } catch (...) {
    print_thread_error("unknown error");
  }
  // The receiver goes here: whatever is still queued (a stop message included, which wakes its
  // waiter) is dropped and later sends fail.
}

}  // namespace

// Set when the stop message that carries it is let go: by the logger once everything before it is
// written and the store is closed, or with the queue of a logger that has ended.
class StopSignal {
 public:
  explicit StopSignal(std::shared_ptr<Latch> latch) : latch_(std::move(latch)) {}
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;
  ~StopSignal() { latch_->set(); }

 private:
  std::shared_ptr<Latch> latch_;
};

// --- OrderJournalSender ---

OrderJournalSender::OrderJournalSender(Sender<OrderJournalMessage> sender) : sender_(std::move(sender)) {}

bool OrderJournalSender::send(OrderJournalMessage message) const { return sender_.send(std::move(message)); }

void OrderJournalSender::stop() const { (void)sender_.send(OrderJournalStop{}); }

bool OrderJournalSender::stop_and_wait(std::chrono::milliseconds bound) const {
  auto latch = std::make_shared<Latch>();
  // A failed send lets the message go at once, which sets the latch: nothing is left to wait for.
  (void)sender_.send(OrderJournalStop{std::make_shared<StopSignal>(latch)});
  return latch->wait_for(bound);
}

// --- starting ---

tl::expected<OrderJournalSender, std::string> start_order_logger() {
  auto settings = config_path();
  if (!settings) return tl::unexpected(fmt::format("Failed to determine DB path: {}", settings.error().display()));
  return start_order_logger_at(settings->replace_filename("orders.db"));
}

tl::expected<OrderJournalSender, std::string> start_order_logger_at(fs::path db_path) {
  auto [sender, receiver] = make_channel<OrderJournalMessage>();
  // Counted from here, so a drain right after the start already waits for this logger.
  LiveLoggerToken token;
  try {
    std::thread thread([receiver = std::move(receiver), path = std::move(db_path), token = std::move(token)]() mutable {
      const LiveLoggerToken live = std::move(token);
      platform::set_current_thread_name("order-logger");
      run_logger_body(std::move(receiver), path);
    });
    thread.detach();
  } catch (const std::system_error& e) {
    // The lambda, and with it the receiving end, is gone: the channel is discarded.
    return tl::unexpected(fmt::format("Failed to start order logger: Failed to spawn order-logger thread: {}",
                                      e.code().message()));
  }
  return OrderJournalSender(std::move(sender));
}

void run_order_logger(Receiver<OrderJournalMessage> receiver, fs::path db_path) {
  const LiveLoggerToken live;
  run_logger_body(std::move(receiver), db_path);
}

bool wait_for_order_loggers(std::chrono::milliseconds bound) {
  auto& live = live_loggers();
  std::unique_lock<std::mutex> lock(live.mutex);
  return live.ended.wait_for(lock, bound, [&] { return live.count == 0; });
}

// --- feeding ---

void order_journal_feed(const OrderJournalSender& sender, std::string_view account_id, OrderList orders) {
  if (orders.empty()) return;
  try {
    (void)sender.send(OrderJournalBatch{std::string(account_id), std::move(orders)});
  } catch (const std::exception&) {
    // Out of memory while queueing: the journal misses this batch, the producer goes on.
  }
}

}  // namespace quillmar::journal
