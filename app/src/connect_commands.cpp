#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "command.hpp"
#include "connection.hpp"
#include "dxtrade/connect.hpp"
#include "ibkr/connect.hpp"
#include "state/snapshot.hpp"

namespace quillmar::app {

namespace {

// Holds the connect-in-progress mark for one connect and clears it on every way out.
class ConnectingMark {
 public:
  explicit ConnectingMark(std::atomic<bool>& mark) : mark_(mark), held_(!mark.exchange(true)) {}
  ~ConnectingMark() {
    if (held_) mark_.store(false);
  }
  ConnectingMark(const ConnectingMark&) = delete;
  ConnectingMark& operator=(const ConnectingMark&) = delete;
  bool held() const { return held_; }

 private:
  std::atomic<bool>& mark_;
  const bool held_;
};

Result<BrokerConnection> connect_broker(const AppOptions& options, const Config& config) {
  if (config.broker.broker_type == BrokerType::Ibkr) {
    return options.ibkr_connect ? options.ibkr_connect(config) : ibkr::ibkr_connect(config);
  }
  return options.dxtrade_connect ? options.dxtrade_connect(config) : dxtrade::dxtrade_connect(config);
}

tl::expected<journal::OrderJournalSender, std::string> start_journal(const AppOptions& options) {
  return options.start_order_logger ? options.start_order_logger() : journal::start_order_logger();
}

// What a replaced connection leaves behind for the connect that replaced it to close.
struct Replaced {
  std::shared_ptr<Broker> broker;
  std::optional<journal::OrderJournalSender> journal;
};

// Stores the new connection field by field (broker, state, mark, stop flag, journal) and hands
// back what the previous connection held. The previous connection is stopped first, so its pump
// never applies another event.
Replaced store_connection(SharedState& shared, const ConnectionRef& connection, std::shared_ptr<Broker> broker,
                          const AppState& initial, journal::OrderJournalSender journal) {
  Replaced old;
  StoredBroker previous = shared.broker.with([&](StoredBroker& b) {
    return std::exchange(b, StoredBroker{std::move(broker), connection});
  });
  // Whoever stops a connection closes its broker: a disconnect or a lost stream may have already.
  if (previous.connection && previous.connection->stop()) old.broker = std::move(previous.broker);
  shared.app_state.with([&](StoredState& s) { s.replace(initial, connection); });
  shared.connected.with([&](ConnectedMark& m) { m = ConnectedMark{true, connection}; });
  shared.pump_stop.with([](bool& stop) { stop = false; });
  StoredJournal previous_journal = shared.order_journal.with([&](StoredJournal& j) {
    return std::exchange(j, StoredJournal{std::move(journal), connection});
  });
  old.journal = std::move(previous_journal.sender);
  return old;
}

void close_replaced(Context& ctx, Replaced old) {
  if (old.journal) old.journal->stop();
  if (old.broker) (void)ctx.runtime.run_blocking([broker = std::move(old.broker)] { broker->disconnect(); });
}

void start_event_pump(Context& ctx, EventStreamStarter starter, ConnectionRef connection) {
  PumpInput input{ctx.handle, ctx.state, std::move(starter), std::move(connection), ctx.options.pump_receive_timeout};
  // Nobody waits for the pump: it runs until its connection ends.
  ctx.runtime.spawn_blocking([input = std::move(input)]() mutable { run_event_pump(std::move(input)); });
}

}  // namespace

Reply cmd_connect(Context& ctx, Args&) {
  std::optional<Config> config = ctx.state->config.with([](std::optional<Config>& c) { return c; });
  if (!config) return Reply::error("No config loaded. Press Escape to configure.");

  ConnectingMark connecting(ctx.state->connecting);
  if (!connecting.held()) return Reply::error("Connect already in progress");

  auto joined = ctx.runtime.run_blocking(
      [&options = ctx.options, config = std::move(*config)] { return connect_broker(options, config); });
  if (!joined) return join_error_reply(joined.error());
  if (!*joined) return Reply::error(fmt::format("Connection failed: {}", joined->error().display()));
  BrokerConnection conn = std::move(**joined);

  // The journal starts before anything is stored: a connect that cannot journal stores nothing.
  auto journal = start_journal(ctx.options);
  if (!journal) {
    (void)ctx.runtime.run_blocking([broker = std::move(conn.broker)] { broker->disconnect(); });
    return Reply::error(std::move(journal.error()));
  }

  auto connection = std::make_shared<Connection>();
  Replaced old = store_connection(*ctx.state, connection, conn.broker, conn.state, std::move(*journal));
  close_replaced(ctx, std::move(old));

  (void)emit_connection_status(*ctx.handle, ConnectionStatusPayload{true, conn.state.current_account_id(), "Connected"});
  (void)emit_state_update(*ctx.handle, std::move(conn.state));
  refresh_and_emit(ctx);
  start_event_pump(ctx, std::move(conn.starter), std::move(connection));
  return Reply::null();
}

Reply cmd_disconnect(Context& ctx, Args&) {
  ctx.state->pump_stop.with([](bool& stop) { stop = true; });
  ctx.state->connected.with([](ConnectedMark& m) { m = ConnectedMark{}; });

  StoredBroker stored = ctx.state->broker.with([](StoredBroker& b) { return b; });
  // Whoever stops a connection closes its broker: a lost stream may have stopped it meanwhile.
  const bool stopped_here = stored.connection && stored.connection->stop();
  if (stored.broker && stopped_here) {
    (void)ctx.runtime.run_blocking([broker = stored.broker] { broker->disconnect(); });
  }
  // Clears what was found above; a connect that stored a newer connection meanwhile keeps it.
  ctx.state->broker.with([&](StoredBroker& b) {
    if (b.connection == stored.connection) b = StoredBroker{};
  });
  std::optional<journal::OrderJournalSender> journal = ctx.state->order_journal.with([&](StoredJournal& j) {
    std::optional<journal::OrderJournalSender> taken;
    if (!stored.connection || j.connection == stored.connection) taken = std::exchange(j, StoredJournal{}).sender;
    return taken;
  });
  if (journal) journal->stop();

  (void)emit_connection_status(*ctx.handle, ConnectionStatusPayload{false, std::nullopt, "Disconnected"});
  return Reply::null();
}

void close_stored_connection(SharedState& state) {
  state.pump_stop.with([](bool& stop) { stop = true; });
  StoredBroker stored = state.broker.with([](StoredBroker& b) { return std::exchange(b, StoredBroker{}); });
  if (stored.connection) stored.connection->stop();
  if (stored.broker) stored.broker->disconnect();
  std::optional<journal::OrderJournalSender> journal =
      state.order_journal.with([](StoredJournal& j) { return std::exchange(j, StoredJournal{}).sender; });
  if (journal) journal->stop();
}

void drain_journal(SharedState& state, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  std::optional<journal::OrderJournalSender> sender =
      state.order_journal.with([](StoredJournal& j) { return std::exchange(j, StoredJournal{}).sender; });
  if (sender) (void)sender->stop_and_wait(bound);
  // Journals of replaced connections may still be writing what they were given before their stop.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  (void)journal::wait_for_order_loggers(std::max(left, std::chrono::milliseconds(0)));
}

}  // namespace quillmar::app
