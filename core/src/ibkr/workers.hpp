#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "ibkr/broker.hpp"
#include "ibkr/fetch.hpp"
#include "model/broker.hpp"
#include "tws/client.hpp"

// The three worker threads of a connection: position polling, the order stream and profit and
// loss. They send on the connection's event channel until the stop flag, the loss of the client,
// the end of their stream or a failed send ends them.
namespace quillmar::ibkr {

// The open orders the connection's first state shows, and where the order-update stream passes
// them.
struct ShownOrders {
  OpenOrderAnswers answers;
  // The stream was opened before the fetch that read `answers` and hears each fetch's end: every
  // open order and status it holds before the first end marker, the first state already shows (in
  // that version or a later one).
  bool until_first_fetch_end = false;
};

// What the connect hands to the worker threads.
struct IbkrWorkerStart {
  tws::TwsSubscription order_updates;
  tws::TwsSubscription pnl_updates;
  // The account the P&L subscription was opened for.
  std::string pnl_account;
  std::shared_ptr<IbkrBroker> broker;
  std::shared_ptr<std::atomic<bool>> shutdown;
  // The open orders the connection's first state shows: the order stream sends an order only
  // when it differs from what was last shown.
  ShownOrders shown_orders;
};

// Creates the event channel and starts the position-polling thread, which starts the other two.
EventStreamStarter::StartResult ibkr_start_workers(IbkrWorkerStart start);

void run_position_polling(IbkrWorkerStart start, Sender<BrokerEvent> events);
void run_order_stream(tws::TwsSubscription updates, std::shared_ptr<IbkrBroker> broker, Sender<BrokerEvent> events,
                      std::shared_ptr<std::atomic<bool>> shutdown, ShownOrders shown_orders);
// Sends every order that an open order or status from TWS changes, starting from `shown_orders`
// (and from their place on the stream). Returns when the stop flag is set, the connection closes
// or a send fails.
void order_stream_loop(tws::TwsSubscription& updates, const IbkrBroker& broker, const Sender<BrokerEvent>& events,
                       const std::atomic<bool>& shutdown, const ShownOrders& shown_orders);
void run_pnl_stream(tws::TwsSubscription updates, std::string subscribed_account, std::shared_ptr<IbkrBroker> broker,
                    Sender<BrokerEvent> events);

// The metrics of one P&L update: the summary's figures, openPl the unrealized P&L (absent when
// TWS has none), dayClosedPl the realized P&L (0 when none), dayNetPl the daily P&L.
AccountMetrics pnl_metrics(const std::optional<AccountMetrics>& summary, const tws::PnlUpdate& update);

}  // namespace quillmar::ibkr
