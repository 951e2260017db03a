#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "model/channel.hpp"
#include "model/order_list.hpp"
#include "model/records.hpp"

// The order journal records every order version a broker reports during a connection in
// orders.db. One word per role, in names and comments alike:
//   journal  the whole, and its producer side: the channel, its messages, the one
//            OrderJournalSender and order_journal_feed. One journal runs per connection.
//   logger   the "order-logger" thread that owns the store and writes what the journal is fed
//            (start_order_logger, run_order_logger, wait_for_order_loggers).
//   store    the orders table of one orders.db and its one insert (OrderStore, over the small
//            SQLite wrapper of sqlite.hpp).
// Draining a journal is waiting until its logger has written what was queued.
namespace quillmar::journal {

// Record these order versions under this account id (the batch's id, not the orders' own). The
// orders are the producer's own list, shared rather than copied: nobody changes a shared list.
struct OrderJournalBatch {
  std::string account_id;
  OrderList orders;
};

// Set by the logger once everything queued before its stop message is written (or the logger has
// ended for another reason), so a bounded drain can wait for it.
class StopSignal;

// End the logger once the messages queued before it are written.
struct OrderJournalStop {
  std::shared_ptr<StopSignal> done;  // may be empty
};

using OrderJournalMessage = std::variant<OrderJournalBatch, OrderJournalStop>;

// The one sending end of a journal's channel: move-only, so dropping it closes the channel and the
// logger ends once its queue is written.
class OrderJournalSender {
 public:
  OrderJournalSender() = default;
  explicit OrderJournalSender(Sender<OrderJournalMessage> sender);
  OrderJournalSender(OrderJournalSender&&) noexcept = default;
  OrderJournalSender& operator=(OrderJournalSender&&) noexcept = default;
  OrderJournalSender(const OrderJournalSender&) = delete;
  OrderJournalSender& operator=(const OrderJournalSender&) = delete;

  // Never blocks; false once the logger has ended.
  bool send(OrderJournalMessage message) const;

  // Queues a stop message without waiting (a failed send is ignored).
  void stop() const;

  // Queues a stop message and waits until everything queued before it is committed and the
  // logger has ended, or `bound` has passed. True when the logger finished in time (also when it
  // had already ended, or the sender is empty).
  bool stop_and_wait(std::chrono::milliseconds bound) const;

 private:
  Sender<OrderJournalMessage> sender_;
};

// Starts the "order-logger" thread on <settings folder>/quillmar/orders.db. Errors:
// "Failed to determine DB path: {}", "Failed to start order logger: {}".
tl::expected<OrderJournalSender, std::string> start_order_logger();
// The same on a given database path.
tl::expected<OrderJournalSender, std::string> start_order_logger_at(std::filesystem::path db_path);

// Hands a batch to the logger without waiting: an empty list sends nothing, a logger that has
// ended drops the batch silently. A shared list is handed on as it is, without a copy.
void order_journal_feed(const OrderJournalSender& sender, std::string_view account_id, OrderList orders);

// The body of the "order-logger" thread.
void run_order_logger(Receiver<OrderJournalMessage> receiver, std::filesystem::path db_path);

// Waits until no order logger of the process is running (each ends once its queue is written after
// a stop or once its sender is gone), or `bound` has passed. True when none is left. At exit this
// also covers the loggers of journals replaced by a later connect that still write their queue.
bool wait_for_order_loggers(std::chrono::milliseconds bound);

}  // namespace quillmar::journal
