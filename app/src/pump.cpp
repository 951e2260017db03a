#include "pump.hpp"

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "broker_session.hpp"
#include "config/diag.hpp"
#include "refresh.hpp"
#include "json/writer.hpp"
#include "model/debug_format.hpp"
#include "model/records_json.hpp"
#include "state/snapshot.hpp"
#include "text.hpp"

namespace quillmar::app {

namespace {

constexpr size_t kDebugTextChars = 200;

bool should_stop(const PumpInput& in) {
  if (in.session->closed()) return true;
  return in.state->pump_stop.with([&](StopFlag& f) { return f.stop && f.session == in.session; });
}

std::string destinations_json(const std::vector<std::string>& codes) {
  std::string out;
  json::Writer w(out);
  w.begin_array();
  for (const auto& c : codes) w.value(c);
  w.end_array();
  return out;
}

// The stream has ended (or never started): the session is closed as a disconnect would close it
// and the page is told. A stream that ends because of a disconnect or a replacing connect is not
// lost: its session was closed first, so this close does nothing.
void stream_lost(const PumpInput& in) {
  if (!in.session->close(*in.state, nullptr, "[gui-ws] event stream ended")) return;
  emit_disconnected(*in.state, *in.handle);
}

// Handles one event; false when the connection is no longer the stored one (the pump ends).
// `payload` is the pump's buffer for the page's state text.
bool handle_event(const PumpInput& in, BrokerEvent event, std::string& payload) {
  SharedState& s = *in.state;
  std::optional<std::string> locate_id;
  if (auto* update = std::get_if<events::ShortLocateUpdate>(&event)) locate_id = update->request.id;
  if (auto* dest = std::get_if<events::ShortLocateDestinations>(&event)) {
    (void)in.handle->deliver("short-locate-destinations", destinations_json(dest->destinations));
  }

  const bool debug = debug_enabled();
  std::string text;
  if (debug) text = first_chars(debug_string(event), kDebugTextChars);

  std::optional<StateUpdate> update;
  std::optional<std::string> locate_json;
  {
    auto stored = s.app_state.lock();
    if (!in.session->is_stored(*stored)) return false;
    // The journal is fed in the order the state applies, under the same lock: a refresh that
    // applies meanwhile feeds its list wholly before or wholly after this update.
    std::optional<events::Orders> orders;
    if (auto* e = std::get_if<events::Orders>(&event)) {
      orders = events::Orders{e->account_id, e->orders};
      s.order_journal.with([&](StoredJournal& j) {
        if (j.sender && j.session == in.session) journal::order_journal_feed(*j.sender, e->account_id, e->orders);
      });
    }
    if (!stored->state) {
      if (debug) diag_line(fmt::format("[gui-ws] event={} \u2014 no state to apply to", text));
    } else {
      const AppState& state = *stored->state;
      std::optional<std::string> before = debug ? state.current_account_id() : std::nullopt;
      const bool applied = stored->apply(std::move(event));
      if (debug) {
        diag_line(fmt::format("[gui-ws] event={} applied={} account_before={} account_after={}", text, applied,
                              debug::str(before), debug::str(state.current_account_id())));
      }
      // A refresh whose fetch runs now keeps these versions over the older ones it read.
      if (applied && orders) stored->streamed.applied(orders->account_id, orders->orders);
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
      // The page gets the state as this event left it, in the order it was written. Written later,
      // it could already hold the lists of a refresh applied meanwhile, and an order those lists no
      // longer show (an order filled while the refresh fetched) would never reach the page in its
      // last status.
      if (applied) {
        update = write_state_update(*stored, payload);
        if (update) s.page_updates.post(payload);
      }
    }
  }
  if (locate_json) (void)in.handle->deliver("short-locate-update", *locate_json);

  if (!update) return true;
  if (in.applied_step) in.applied_step();
  if (debug) {
    diag_line(fmt::format("[gui-ws] emitting state-update: account={} metrics={} positions={} orders={}",
                          debug::str(update->account), update->has_metrics, update->positions, update->orders));
  }
  s.page_updates.send(*in.handle, &payload);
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
    // The session releases it without waiting: the adapter's thread ends by itself.
    in.session->keep_worker(std::move(stream.worker));
    // A close that came while the stream started ends the pump before its first wait.
    if (should_stop(in)) return;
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
