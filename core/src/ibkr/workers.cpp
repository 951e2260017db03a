#include "ibkr/workers.hpp"

#include <exception>
#include <thread>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "config/diag.hpp"
#include "ibkr/fetch.hpp"
#include "ibkr/mappings.hpp"

namespace quillmar::ibkr {

namespace {

using Kind = tws::TwsSubscription::Kind;

// Runs a worker body, catching everything, and always ends with the thread's exit line.
template <class F>
void guarded(const char* exit_line, F body) {
  try {
    body();
  } catch (const std::exception& e) {
    diag_line(fmt::format("[ibkr] worker thread failed: {}", e.what()));
  } catch (...) {
    diag_line("[ibkr] worker thread failed");
  }
  diag_line(exit_line);
}

template <class F>
void start_detached(const char* what, F body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::exception& e) {
    diag_line(fmt::format("[ibkr] cannot start the {} thread: {}", what, e.what()));
  }
}

// True once the adapter has no client or its client reports the TWS connection closed.
bool connection_closed(const IbkrBroker& broker) {
  auto client = broker.require_client();
  return !client || !(*client)->connected();
}

// The reason of an order rejection notice: the text after "reason:", else the whole text.
std::string rejection_reason(const std::string& message) { return notice_reason(message).value_or(message); }

// Whether an order-id notice refuses the order. 201 does for any order; for an order this adapter
// placed so does every other error (no security definition, duplicate id, a request TWS cannot
// validate, ...) except those that leave the order standing: answers to a cancel (161, 202,
// 10147, 10148), warnings (399, 2100-2199, 10349 time in force set by a preset) and the hold
// while shares are located for a short sale (404).
bool refuses_order(const tws::Notice& notice, bool placed_here) {
  if (notice.code == 201) return true;
  if (!placed_here) return false;
  switch (notice.code) {
    case 161:
    case 202:
    case 399:
    case 404:
    case 10147:
    case 10148:
    case 10349:
      return false;
    default:
      return notice.code < 2100 || notice.code >= 2200;
  }
}

}  // namespace

AccountMetrics pnl_metrics(const std::optional<AccountMetrics>& summary, const tws::PnlUpdate& update) {
  AccountMetrics m;
  if (summary) {
    m.available_funds = summary->available_funds;
    m.equity = summary->equity;
    m.initial_margin = summary->initial_margin;
    m.maintenance_margin = summary->maintenance_margin;
    m.net_liquidation = summary->net_liquidation;
    m.cash_without_loan = summary->cash_without_loan;
    m.stock_buying_power = summary->stock_buying_power;
  }
  m.open_pl = update.unrealized;
  m.day_closed_pl = update.realized.value_or(0.0);
  m.day_net_pl = update.daily;
  return m;
}

EventStreamStarter::StartResult ibkr_start_workers(IbkrWorkerStart start) {
  auto [sender, receiver] = make_channel<BrokerEvent>();
  try {
    std::thread polling([start = std::move(start), sender = std::move(sender)]() mutable {
      run_position_polling(std::move(start), std::move(sender));
    });
    return std::optional<EventStream>(EventStream{std::move(receiver), WorkerHandle(std::move(polling))});
  } catch (const std::exception& e) {
    return fail(BrokerError::config(fmt::format("Failed to start the worker thread: {}", e.what())));
  }
}

void run_position_polling(IbkrWorkerStart start, Sender<BrokerEvent> events) {
  auto broker = start.broker;
  auto shutdown = start.shutdown;
  start_detached("order stream", [updates = std::move(start.order_updates), shown = std::move(start.shown_orders),
                                  broker, events, shutdown]() mutable {
    run_order_stream(std::move(updates), std::move(broker), std::move(events), std::move(shutdown), std::move(shown));
  });
  start_detached("P&L", [updates = std::move(start.pnl_updates), account = std::move(start.pnl_account), broker,
                         events]() mutable {
    run_pnl_stream(std::move(updates), std::move(account), std::move(broker), std::move(events));
  });

  guarded("[ibkr] position polling thread exited", [&] {
    const auto& options = broker->options();
    while (true) {
      for (int i = 0; i < options.poll_ticks; ++i) {
        if (shutdown->load() || connection_closed(*broker)) return;
        std::this_thread::sleep_for(options.poll_tick);
      }
      if (!events.receiver_alive()) return;
      auto client = broker->require_client();
      if (!client) return;
      std::string account = broker->account_id();
      auto positions = fetch_positions(*client, account, options.client.request_timeout);
      client->reset();
      // A failed fetch sends nothing this cycle: an empty list would show the account flat.
      if (!positions) continue;
      if (!events.send(events::Positions{account, std::move(*positions)})) return;
    }
  });
}

void run_order_stream(tws::TwsSubscription updates, std::shared_ptr<IbkrBroker> broker, Sender<BrokerEvent> events,
                      std::shared_ptr<std::atomic<bool>> shutdown, ShownOrders shown_orders) {
  guarded("[ibkr] order stream thread exited",
          [&] { order_stream_loop(updates, *broker, events, *shutdown, shown_orders); });
}

void order_stream_loop(tws::TwsSubscription& updates, const IbkrBroker& broker, const Sender<BrokerEvent>& events,
                       const std::atomic<bool>& shutdown, const ShownOrders& shown_orders) {
  std::unordered_map<int32_t, tws::OpenOrder> open_orders;
  std::unordered_map<int32_t, tws::OrderStatus> statuses = shown_orders.answers.statuses;
  // Up to the first fetch's end the stream repeats what the first state shows, or older versions
  // TWS pushed before that fetch: sending those would put an order back where it was.
  bool behind_first_state = shown_orders.until_first_fetch_end;
  // TWS may refuse an order before it reports it: the reason stays with the order id, so every
  // later update of that order carries it.
  std::unordered_map<int32_t, std::string> reject_reasons;
  // The order last sent for each id, starting with those the first state shows. Every fetch of the
  // open orders brings each order again, and TWS cannot tell those answers from a change it pushes
  // meanwhile: the stream takes them all, so its maps never fall behind, and sends what changed.
  std::unordered_map<int32_t, Order> sent;
  const auto idle = broker.options().order_idle;
  auto convert = [&](const tws::OpenOrder& open) {
    auto status = statuses.find(open.order_id);
    Order order = order_from_ibkr(open, status == statuses.end() ? std::nullopt : std::optional(status->second));
    if (auto reason = reject_reasons.find(open.order_id); reason != reject_reasons.end()) {
      order.reject_reason = reason->second;
    }
    return order;
  };
  for (const auto& open : shown_orders.answers.open_orders) open_orders[open.order_id] = open;
  for (const auto& [id, open] : open_orders) sent.insert_or_assign(id, convert(open));
  auto send_if_changed = [&](const tws::OpenOrder& open) {
    Order order = convert(open);
    auto [last, first] = sent.try_emplace(open.order_id, order);
    if (!first) {
      if (last->second == order) return true;
      last->second = order;
    }
    return events.send(events::Orders{broker.account_id(), {std::move(order)}});
  };
  while (true) {
    if (shutdown.load()) return;
    auto n = updates.next(idle);
    if (n.kind == Kind::Timeout) {
      if (!events.receiver_alive()) return;
      continue;
    }
    // The connection is gone (TWS closed it, or the disconnect dropped the client): the stream ends,
    // so the event channel closes and the pump reports a lost connection.
    if (n.kind == Kind::Ended) return;
    if (std::holds_alternative<tws::OpenOrderEnd>(*n.item)) {
      behind_first_state = false;
    } else if (auto open = std::get_if<tws::OpenOrder>(&*n.item)) {
      if (behind_first_state) continue;
      open_orders[open->order_id] = *open;
      if (!send_if_changed(*open)) return;
    } else if (auto status = std::get_if<tws::OrderStatus>(&*n.item)) {
      if (behind_first_state) continue;
      statuses[status->order_id] = *status;
      auto open = open_orders.find(status->order_id);
      if (open != open_orders.end() && !send_if_changed(open->second)) return;
    } else if (auto notice = std::get_if<tws::Notice>(&*n.item)) {
      // TWS refused the order: the trader reads why.
      auto placed = broker.placed_symbol(notice->id);
      if (!refuses_order(*notice, placed.has_value())) continue;
      std::string symbol;
      if (auto open = open_orders.find(notice->id); open != open_orders.end()) {
        symbol = open->second.contract.symbol;
      } else if (placed) {
        symbol = *placed;
      }
      std::string reason = rejection_reason(notice->message);
      reject_reasons[notice->id] = reason;
      if (!events.send(events::OrderRejection{fmt::to_string(notice->id), std::move(symbol), std::move(reason)})) return;
    }
  }
}

void run_pnl_stream(tws::TwsSubscription updates, std::string subscribed_account, std::shared_ptr<IbkrBroker> broker,
                    Sender<BrokerEvent> events) {
  guarded("[ibkr] P&L stream thread exited", [&] {
    const auto& options = broker->options();
    std::string account = std::move(subscribed_account);
    while (true) {
      if (broker->stopping()) return;
      // The subscription follows the adapter's account, so metrics never mix two accounts.
      if (std::string current = broker->account_id(); current != account) {
        auto client = broker->require_client();
        if (!client) return;
        updates = tws::TwsSubscription();  // cancels the old subscription first
        auto renewed = (*client)->pnl(current, "");
        if (!renewed) {
          diag_line(fmt::format("[ibkr] P&L subscription for {} failed: {}", current, renewed.error().text()));
          return;
        }
        updates = std::move(*renewed);
        account = std::move(current);
      }
      auto n = updates.next(options.pnl_check);
      if (n.kind == Kind::Timeout) {
        if (!events.receiver_alive()) return;
        continue;
      }
      if (n.kind == Kind::Ended) return;
      // TWS's error for the subscription ends it: nothing more comes on it.
      if (auto notice = std::get_if<tws::Notice>(&*n.item)) {
        diag_line(fmt::format("[ibkr] P&L subscription for {} failed: TWS error {}: {}", account, notice->code,
                              notice->message));
        return;
      }
      auto update = std::get_if<tws::PnlUpdate>(&*n.item);
      // Without a daily figure TWS has computed nothing yet.
      if (!update || !update->daily) continue;
      auto client = broker->require_client();
      if (!client) return;
      auto summary = fetch_account_summary(*client, account, options.client.request_timeout);
      client->reset();
      if (!events.send(events::AccountMetrics{account, pnl_metrics(summary, *update)})) return;
    }
  });
}

}  // namespace quillmar::ibkr
