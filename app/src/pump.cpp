#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "config/diag.hpp"
#include "connection.hpp"
#include "json/writer.hpp"
#include "model/debug_format.hpp"
#include "model/records_json.hpp"
#include "state/snapshot.hpp"
#include "text.hpp"

namespace quillmar::app {

namespace {

constexpr size_t kDebugTextChars = 200;

bool should_stop(const PumpInput& in) {
  if (in.connection->stopped()) return true;
  return in.state->pump_stop.with([](bool& stop) { return stop; });
}

std::string destinations_json(const std::vector<std::string>& codes) {
  std::string out;
  json::Writer w(out);
  w.begin_array();
  for (const auto& c : codes) w.value(c);
  w.end_array();
  return out;
}

// The stream of a connection that is still the stored one has ended (or never started): the
// connection is closed as a disconnect would close it and the page is told. A stream that ends
// because of a disconnect or a replacing connect is not lost: its connection was stopped first.
// As in disconnect, the broker is copied before the connection is stopped and whoever stops it
// closes the broker; a connect that has already stored its broker has replaced this connection
// and closes it itself. The stop flag is left alone: this pump is ending anyway, and a connect
// that stored a newer connection meanwhile has just cleared it for its own pump.
void stream_lost(const PumpInput& in) {
  SharedState& s = *in.state;
  if (s.pump_stop.with([](bool& stop) { return stop; })) return;
  std::shared_ptr<Broker> broker =
      s.broker.with([&](StoredBroker& b) { return b.connection == in.connection ? b.broker : nullptr; });
  if (!broker || !in.connection->stop()) return;
  diag_line("[gui-ws] event stream ended");

  s.connected.with([&](ConnectedMark& m) {
    if (m.connection == in.connection) m = ConnectedMark{};
  });
  s.broker.with([&](StoredBroker& b) {
    if (b.connection == in.connection) b = StoredBroker{};
  });
  std::optional<journal::OrderJournalSender> journal = s.order_journal.with([&](StoredJournal& j) {
    std::optional<journal::OrderJournalSender> taken;
    if (j.connection == in.connection) taken = std::exchange(j, StoredJournal{}).sender;
    return taken;
  });
  broker->disconnect();
  if (journal) journal->stop();
  (void)emit_connection_status(*in.handle, ConnectionStatusPayload{false, std::nullopt, "Disconnected"});
}

// Handles one event; false when the connection is no longer the stored one (the pump ends).
// `payload` is the pump's buffer for the page's state text.
bool handle_event(const PumpInput& in, BrokerEvent event, std::string& payload) {
  SharedState& s = *in.state;
  if (auto* orders = std::get_if<events::Orders>(&event)) {
    s.order_journal.with([&](StoredJournal& j) {
      if (j.sender && j.connection == in.connection) {
        journal::order_journal_feed(*j.sender, orders->account_id, orders->orders);
      }
    });
  }
  std::optional<std::string> locate_id;
  if (auto* update = std::get_if<events::ShortLocateUpdate>(&event)) locate_id = update->request.id;
  if (auto* dest = std::get_if<events::ShortLocateDestinations>(&event)) {
    (void)in.handle->deliver("short-locate-destinations", destinations_json(dest->destinations));
  }

  const bool debug = debug_enabled();
  std::string text;
  if (debug) text = first_chars(debug_string(event), kDebugTextChars);

  bool applied = false;
  std::optional<std::string> locate_json;
  {
    auto stored = s.app_state.lock();
    if (stored->connection != in.connection || in.connection->stopped()) return false;
    if (!stored->state) {
      if (debug) diag_line(fmt::format("[gui-ws] event={} \u2014 no state to apply to", text));
    } else {
      const AppState& state = *stored->state;
      std::optional<std::string> before = debug ? state.current_account_id() : std::nullopt;
      applied = stored->apply(std::move(event));
      if (debug) {
        diag_line(fmt::format("[gui-ws] event={} applied={} account_before={} account_after={}", text, applied,
                              debug::str(before), debug::str(state.current_account_id())));
      }
      // A partial update names only what changed: the page gets the request as the state merged it.
      if (locate_id) {
        for (const auto& r : state.short_locate_requests) {
          if (r.id == *locate_id) {
            locate_json.emplace();
            write_short_locate_request_json(r, *locate_json);
            break;
          }
        }
      }
    }
  }
  if (locate_json) (void)in.handle->deliver("short-locate-update", *locate_json);

  if (!applied) return true;
  std::optional<StateUpdate> update = state_update_payload(s, payload, in.connection);
  if (!update) return true;
  if (debug) {
    diag_line(fmt::format("[gui-ws] emitting state-update: account={} metrics={} positions={} orders={}",
                          debug::str(update->account), update->has_metrics, update->positions, update->orders));
  }
  (void)in.handle->deliver("state-update", payload);
  return true;
}

}  // namespace

void run_event_pump(PumpInput in) {
  try {
    auto started = std::move(in.starter).start();
    // A stream that cannot start leaves the connection as dead as one whose stream ended.
    if (!started || !*started) {
      stream_lost(in);
      return;
    }
    EventStream stream = std::move(**started);
    // Released without waiting when the pump ends: the adapter's thread ends by itself.
    WorkerHandle worker = std::move(stream.worker);
    std::string payload;
    for (;;) {
      RecvResult<BrokerEvent> next = stream.events.recv_timeout(in.receive_timeout);
      if (next.status == RecvStatus::Timeout) {
        if (should_stop(in)) return;
        continue;
      }
      if (next.status == RecvStatus::Closed) {
        stream_lost(in);
        return;
      }
      if (should_stop(in)) return;
      if (!handle_event(in, std::move(*next.value), payload)) return;
    }
  } catch (...) {
    // A pump ends silently; the next connect starts a new one.
  }
}

}  // namespace quillmar::app
