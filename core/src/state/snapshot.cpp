/*
 * Turns an AppState into the compact JSON text the page receives, and hands named events to an
 * EventSink. write_app_state_member writes one key with its value, and write_app_state_json writes
 * every member in enum order inside one object. app_state_json and state_update_json first reserve
 * a string sized from the state, then fill it through a json::Writer. The emit functions check the
 * event name before delivering and return the sink's status.
 */
#include "state/snapshot.hpp"

#include <utility>

#include "model/records_json.hpp"

namespace quillmar {

namespace {

// Roughly what a filled record takes, so that a large state grows its buffer once at most.
size_t snapshot_size_hint(const AppState& s) {
  // The result only sizes the reservation, and longer text still grows the string. Example: 2
  // orders, 3 positions, 5 instruments and 10 prices give 1024 + 1440 + 3840 + 1200 = 7504 bytes.
  return 1024 + 720 * s.orders.size() + 480 * (s.positions.size() + s.instruments.size()) + 120 * s.prices.size();
}

}  // namespace

void write_app_state_member(const AppState& state, SnapshotMember member, json::Writer& w) {
  switch (member) {
    case SnapshotMember::CurrentAccount:
      w.key("current_account");
      // An empty optional is written as null, so the key is still present and the page always
      // receives the same keys.
      if (state.current_account) {
        write_account_json(*state.current_account, w);
      } else {
        w.null();
      }
      return;
    case SnapshotMember::Accounts:
      w.key("accounts");
      write_account_list_json(state.accounts, w);
      return;
    case SnapshotMember::Metrics:
      w.key("metrics");
      if (state.metrics) {
        write_account_metrics_json(*state.metrics, w);
      } else {
        w.null();
      }
      return;
    case SnapshotMember::Positions:
      w.key("positions");
      write_position_list_json(state.positions, w);
      return;
    case SnapshotMember::Orders:
      w.key("orders");
      write_order_list_json(state.orders.items(), w);
      return;
    case SnapshotMember::Instruments:
      w.key("instruments");
      write_instrument_list_json(state.instruments.items(), w);
      return;
    case SnapshotMember::Prices:
      w.key("prices");
      write_price_map_json(state.prices, w);
      return;
    case SnapshotMember::Connected:
      w.field("connected", state.connected);
      return;
    case SnapshotMember::Status:
      w.field("status", state.status);
      return;
    case SnapshotMember::ShortLocateRequests:
      w.key("short_locate_requests");
      write_short_locate_request_list_json(state.short_locate_requests, w);
      return;
  }
}

void write_app_state_json(const AppState& state, json::Writer& w) {
  w.begin_object();
  // The cast works because the enumerators take the values 0 to kSnapshotMembers - 1 in
  // declaration order. A member added to the enum without raising the count would never be
  // written.
  for (size_t m = 0; m < kSnapshotMembers; ++m) write_app_state_member(state, static_cast<SnapshotMember>(m), w);
  w.end_object();
}

std::string app_state_json(const AppState& state) {
  std::string out;
  out.reserve(snapshot_size_hint(state));
  json::Writer w(out);
  write_app_state_json(state, w);
  return out;
}

std::string connection_status_json(const ConnectionStatusPayload& payload) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.field("connected", payload.connected);
  w.field("account", payload.account);
  w.field("status", payload.status);
  w.end_object();
  return out;
}

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  // Example: "state-update" passes, "state update" fails at the space, and an empty name has
  // already failed above.
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
              c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

namespace {

Status emit(EventSink& sink, std::string_view name, const std::string& payload_json) {
  // A rejected name becomes a config error, and the sink is never called.
  if (!valid_event_name(name)) {
    return fail(BrokerError::config("invalid event name `" + std::string(name) + "`"));
  }
  return sink.deliver(name, payload_json);
}

}  // namespace

Status emit_connection_status(EventSink& sink, ConnectionStatusPayload payload) {
  return emit(sink, "connection-status", connection_status_json(payload));
}

std::string state_update_json(const AppState& state) {
  std::string out;
  // Reserves the same hint as a bare snapshot, so the few bytes of the wrapper may grow the string
  // once.
  out.reserve(snapshot_size_hint(state));
  json::Writer w(out);
  w.begin_object();
  w.key("state");
  write_app_state_json(state, w);
  w.end_object();
  return out;
}

Status emit_state_update(EventSink& sink, AppState state) {
  return emit(sink, "state-update", state_update_json(state));
}

}  // namespace quillmar
