#include "state/snapshot.hpp"

#include <utility>

#include "model/records_json.hpp"

namespace quillmar {

void write_app_state_json(const AppState& state, json::Writer& w) {
  w.begin_object();
  w.key("current_account");
  if (state.current_account) {
    write_account_json(*state.current_account, w);
  } else {
    w.null();
  }
  w.key("accounts").begin_array();
  for (const auto& a : state.accounts) write_account_json(a, w);
  w.end_array();
  w.key("metrics");
  if (state.metrics) {
    write_account_metrics_json(*state.metrics, w);
  } else {
    w.null();
  }
  w.key("positions").begin_array();
  for (const auto& p : state.positions) write_position_json(p, w);
  w.end_array();
  w.key("orders").begin_array();
  for (const auto& o : state.orders) write_order_json(o, w);
  w.end_array();
  w.key("instruments").begin_array();
  for (const auto& i : state.instruments) write_instrument_json(i, w);
  w.end_array();
  w.key("prices").begin_object();
  for (const auto& [symbol, quote] : state.prices) {
    w.key(symbol);
    write_price_quote_json(quote, w);
  }
  w.end_object();
  w.field("connected", state.connected);
  w.field("status", state.status);
  w.key("short_locate_requests").begin_array();
  for (const auto& r : state.short_locate_requests) write_short_locate_request_json(r, w);
  w.end_array();
  w.end_object();
}

std::string app_state_json(const AppState& state) {
  std::string out;
  // Roughly what an order takes, so that a large state grows the buffer only a few times.
  out.reserve(1024 + 640 * state.orders.size() + 400 * (state.positions.size() + state.instruments.size()) +
              100 * state.prices.size());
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
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
              c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

namespace {

Status emit(EventSink& sink, std::string_view name, const std::string& payload_json) {
  if (!valid_event_name(name)) {
    return fail(BrokerError::config("invalid event name `" + std::string(name) + "`"));
  }
  return sink.deliver(name, payload_json);
}

}  // namespace

Status emit_connection_status(EventSink& sink, ConnectionStatusPayload payload) {
  return emit(sink, "connection-status", connection_status_json(payload));
}

Status emit_state_update(EventSink& sink, AppState state) {
  std::string out;
  out.reserve(1024 + 640 * state.orders.size() + 400 * (state.positions.size() + state.instruments.size()) +
              100 * state.prices.size());
  json::Writer w(out);
  w.begin_object();
  w.key("state");
  write_app_state_json(state, w);
  w.end_object();
  return emit(sink, "state-update", out);
}

}  // namespace quillmar
