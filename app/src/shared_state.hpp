#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "config/config.hpp"
#include "guarded.hpp"
#include "journal/order_journal.hpp"
#include "model/broker.hpp"
#include "page_payload.hpp"
#include "page_updates.hpp"
#include "state/app_state.hpp"
#include "streamed_orders.hpp"

namespace quillmar::app {

// The connection that fills a field. Every field a connection fills carries its session, so work
// that finishes later touches only what is still its own (broker_session.hpp).
class BrokerSession;
using SessionRef = std::shared_ptr<BrokerSession>;

struct ConnectedMark {
  bool connected = false;
  SessionRef session;
};

struct StopFlag {
  bool stop = false;
  SessionRef session;
};

// The state of the stored connection with its page payload. Change `state` only through
// replace and apply, so that the payload follows it.
struct StoredState {
  std::optional<AppState> state;
  // The session whose pump and refreshes may apply to `state`.
  SessionRef session;
  PagePayload payload;
  // What the session's pump applied while its refreshes fetched.
  StreamedOrders streamed;

  void replace(AppState next, SessionRef owner) {
    state = std::move(next);
    session = std::move(owner);
    payload.invalidate_all();
    streamed = StreamedOrders();
  }
  // Requires a state.
  bool apply(BrokerEvent event) {
    payload.invalidate_for(event);
    return state->apply(std::move(event));
  }
};

struct StoredBroker {
  std::shared_ptr<Broker> broker;
  SessionRef session;
};

struct StoredJournal {
  std::optional<journal::OrderJournalSender> sender;
  SessionRef session;
};

// The one application state shared by every command and every event pump. Each field has its
// own lock; a command locks one at a time. The one nested order: `app_state`, then
// `order_journal` (the refresh feeds the journal while it applies the orders); the pump takes
// `order_journal` alone, outside its `app_state` lock. The connection fields (all but `config`)
// are written only by the connection's BrokerSession.
struct SharedState {
  explicit SharedState(std::optional<Config> loaded) : config(std::move(loaded)) {}

  Guarded<ConnectedMark> connected;
  Guarded<StopFlag> pump_stop;
  Guarded<StoredState> app_state;
  Guarded<std::optional<Config>> config;
  Guarded<StoredBroker> broker;
  Guarded<StoredJournal> order_journal;

  // Set while a connect runs, so a second one is refused instead of racing it.
  std::atomic<bool> connecting{false};
  // Held to check a "connection-status" against the fields and emit it, as one step, so the
  // statuses reach the page in the order of what they report. Taken before any field lock.
  std::mutex status;
  // Every "state-update": posted under the `app_state` lock, sent after it.
  PageUpdates page_updates;

  // Copies of what a command needs, each taken under its own lock. The broker only while its
  // connection serves commands (open_broker, broker_session.cpp).
  std::shared_ptr<Broker> broker_handle();
  std::optional<AppState> state_copy() {
    return app_state.with([](StoredState& s) { return s.state; });
  }
};

}  // namespace quillmar::app
