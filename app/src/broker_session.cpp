#include "broker_session.hpp"

#include <exception>
#include <utility>

#include "config/diag.hpp"
#include "application.hpp"
#include "pump.hpp"
#include "runtime.hpp"
#include "shared_state.hpp"
#include "state/snapshot.hpp"

namespace quillmar::app {

namespace {

std::atomic<size_t> g_running_pumps{0};

}  // namespace

BrokerSession::BrokerSession(std::shared_ptr<Broker> broker, journal::OrderJournalSender journal)
    : broker_(std::move(broker)), journal_(std::move(journal)) {}

SessionRef BrokerSession::store(SharedState& shared, AppState initial, const StoreStep& step) {
  std::lock_guard<std::mutex> life(life_mutex_);
  if (closed()) return nullptr;
  auto stored = [&](std::string_view field) {
    if (step) step(field);
  };
  SessionRef self = shared_from_this();
  StoredBroker previous = shared.broker.with([&](StoredBroker& b) { return std::exchange(b, StoredBroker{broker_, self}); });
  stored("broker");
  shared.app_state.with([&](StoredState& s) {
    account_ = initial.current_account_id();
    s.replace(std::move(initial), self);
  });
  stored("app_state");
  shared.connected.with([&](ConnectedMark& m) { m = ConnectedMark{true, self}; });
  stored("connected");
  shared.pump_stop.with([&](StopFlag& f) { f = StopFlag{false, self}; });
  stored("pump_stop");
  shared.order_journal.with([&](StoredJournal& j) {
    StoredJournal displaced = std::exchange(j, StoredJournal{std::move(journal_), self});
    journal_.reset();
    // The replaced session stops its own journal when it closes.
    if (displaced.session && displaced.sender) displaced.session->journal_ = std::move(displaced.sender);
  });
  stored("order_journal");
  stored_ = true;
  stored("done");
  return std::move(previous.session);
}

bool BrokerSession::close(SharedState& shared, Runtime* jobs, std::string_view closed_line) {
  {
    // Waits for a store in progress: its fields are then all written and all cleared below.
    std::lock_guard<std::mutex> life(life_mutex_);
    if (closed_.exchange(true)) return false;
  }
  if (!closed_line.empty()) diag_line(closed_line);
  // Each field is cleared only while it still holds this session: a connect may have stored a
  // newer one meanwhile.
  shared.pump_stop.with([&](StopFlag& f) {
    if (f.session.get() == this) f.stop = true;
  });
  shared.connected.with([&](ConnectedMark& m) {
    if (m.session.get() == this) m = ConnectedMark{};
  });
  if (jobs != nullptr) {
    (void)jobs->run_blocking([broker = broker_] { broker->disconnect(); });
  } else {
    try {
      broker_->disconnect();
    } catch (...) {
      // The adapter has closed what it could; the rest of the close still runs.
    }
  }
  shared.broker.with([&](StoredBroker& b) {
    if (b.session.get() == this) b = StoredBroker{};
  });
  std::optional<journal::OrderJournalSender> journal = shared.order_journal.with([&](StoredJournal& j) {
    if (j.session.get() == this) return std::exchange(j, StoredJournal{}).sender;
    return std::exchange(journal_, std::nullopt);
  });
  if (journal) journal->stop();
  WorkerHandle worker;
  {
    std::lock_guard<std::mutex> lock(worker_mutex_);
    worker = std::move(worker_);
  }
  // The last state keeps this session as its owner; the adapter (for DXtrade its web session's
  // cookies and token) goes now. Commands that took it before the close drop their copies as they end.
  broker_.reset();
  return true;
}

void BrokerSession::start_pump(Runtime& runtime, PumpInput input) {
  if (closed()) return;
  ++g_running_pumps;
  const bool started = runtime.spawn_blocking([input = std::move(input)]() mutable {
    run_event_pump(std::move(input));
    --g_running_pumps;
  });
  if (!started) --g_running_pumps;
}

void BrokerSession::keep_worker(WorkerHandle worker) {
  std::lock_guard<std::mutex> lock(worker_mutex_);
  // Released without waiting, as the pump would: the adapter's thread ends by itself.
  if (!closed()) worker_ = std::move(worker);
}

BrokerSession::Switches BrokerSession::switches() const {
  // Ended first: a switch that ends between the two reads then shows as still running.
  const uint64_t ended = switches_ended_.load();
  return Switches{switches_begun_.load(), ended};
}

void BrokerSession::switch_begun() { ++switches_begun_; }
void BrokerSession::switch_ended() { ++switches_ended_; }

bool BrokerSession::is_stored(const StoredState& stored) const { return stored.session.get() == this && !closed(); }

void BrokerSession::switched(StoredState& stored, const std::string& account_id) {
  account_ = account_id;
  // An adapter whose stream does not report the switch would leave the state on the old account
  // and the refresh would apply the new account's lists under it.
  if (stored.state && stored.state->current_account_id() != account_id) {
    stored.apply(events::AccountSwitched{account_id});
  }
}

SessionRef stored_session(SharedState& shared) {
  return shared.broker.with([](StoredBroker& b) { return b.session; });
}

StoredBroker open_broker(SharedState& shared) {
  return shared.broker.with([](StoredBroker& b) {
    if (!b.session || !b.session->serving()) return StoredBroker{};
    return b;
  });
}

std::shared_ptr<Broker> SharedState::broker_handle() { return open_broker(*this).broker; }

void emit_connected(SharedState& shared, AppHandle& handle, const BrokerSession& session) {
  std::lock_guard<std::mutex> status(shared.status);
  // The state is read under the status lock: a switch moves it and tells the page under it too. A
  // session whose state is stored and open has stored its mark as well (the store writes both, a
  // close clears it only after the stop token).
  std::optional<ConnectionStatusPayload> connected = shared.app_state.with([&](StoredState& s) {
    std::optional<ConnectionStatusPayload> out;
    if (session.is_stored(s) && s.state) out = ConnectionStatusPayload{true, s.state->current_account_id(), "Connected"};
    return out;
  });
  if (connected) (void)emit_connection_status(handle, std::move(*connected));
}

void emit_disconnected(SharedState& shared, AppHandle& handle) {
  std::lock_guard<std::mutex> status(shared.status);
  const bool none = shared.connected.with([](ConnectedMark& m) { return m.session == nullptr; });
  if (none) (void)emit_connection_status(handle, ConnectionStatusPayload{false, std::nullopt, "Disconnected"});
}

bool announce_switch(SharedState& shared, AppHandle& handle, BrokerSession& session, const std::string& account_id,
                     const std::function<void()>& before_emit) {
  std::lock_guard<std::mutex> status(shared.status);
  const bool current = shared.app_state.with([&](StoredState& s) {
    if (!session.is_stored(s)) return false;
    session.switched(s, account_id);
    return true;
  });
  if (!current) return false;
  before_emit();
  (void)emit_connection_status(handle, ConnectionStatusPayload{true, account_id, "Connected"});
  return true;
}

size_t running_event_pumps() { return g_running_pumps.load(); }

}  // namespace quillmar::app
