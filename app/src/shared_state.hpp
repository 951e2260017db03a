#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <utility>

#include "config/config.hpp"
#include "guarded.hpp"
#include "journal/order_journal.hpp"
#include "model/broker.hpp"
#include "state/app_state.hpp"

namespace quillmar::app {

// The identity and stop token of one broker connection. Every field a connection fills carries
// its connection, so a pump, a refresh or a lost stream touches only what is still its own.
class Connection {
 public:
  // True for the caller that stopped it (later calls find it stopped already).
  bool stop() { return !stopped_.exchange(true); }
  bool stopped() const { return stopped_.load(); }

 private:
  std::atomic<bool> stopped_{false};
};
using ConnectionRef = std::shared_ptr<Connection>;

struct ConnectedMark {
  bool connected = false;
  ConnectionRef connection;
};

struct StoredState {
  std::optional<AppState> state;
  // The connection whose pump may apply events to `state`.
  ConnectionRef connection;
};

struct StoredBroker {
  std::shared_ptr<Broker> broker;
  ConnectionRef connection;
};

struct StoredJournal {
  std::optional<journal::OrderJournalSender> sender;
  ConnectionRef connection;
};

// The one application state shared by every command and every event pump. Each field has its
// own lock; a command locks one at a time. The one nested order: `app_state`, then
// `order_journal` (the refresh feeds the journal while it applies the orders); the pump takes
// `order_journal` alone, outside its `app_state` lock.
struct SharedState {
  explicit SharedState(std::optional<Config> loaded) : config(std::move(loaded)) {}

  Guarded<ConnectedMark> connected;
  Guarded<bool> pump_stop{false};
  Guarded<StoredState> app_state;
  Guarded<std::optional<Config>> config;
  Guarded<StoredBroker> broker;
  Guarded<StoredJournal> order_journal;

  // Set while a connect runs, so a second one is refused instead of racing it.
  std::atomic<bool> connecting{false};

  // Copies of what a command needs, each taken under its own lock.
  std::shared_ptr<Broker> broker_handle() {
    return broker.with([](StoredBroker& b) { return b.broker; });
  }
  std::optional<AppState> state_copy() {
    return app_state.with([](StoredState& s) { return s.state; });
  }
};

}  // namespace quillmar::app
