#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "json/writer.hpp"
#include "model/broker_error.hpp"
#include "state/app_state.hpp"

namespace quillmar {

// The page's JSON snapshot of a state: ten keys in fixed order, compact.
void write_app_state_json(const AppState& state, json::Writer& w);

// The snapshot's members in their order, for a writer that keeps the text of members that did not
// change. Each is written as its key and value.
enum class SnapshotMember {
  CurrentAccount,
  Accounts,
  Metrics,
  Positions,
  Orders,
  Instruments,
  Prices,
  Connected,
  Status,
  ShortLocateRequests,
};
inline constexpr size_t kSnapshotMembers = 10;
void write_app_state_member(const AppState& state, SnapshotMember member, json::Writer& w);
std::string app_state_json(const AppState& state);

struct ConnectionStatusPayload {
  bool connected = false;
  std::optional<std::string> account;
  std::string status;
};

// {"connected":..,"account":..,"status":..}
std::string connection_status_json(const ConnectionStatusPayload& payload);

// Where page events go: the window layer implements it (every page of the application and the
// native listeners); tests record what was emitted.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // Delivers one event whose payload is compact JSON text.
  virtual Status deliver(std::string_view event_name, const std::string& payload_json) = 0;
};

// The event-name rule of the window layer: non-empty, only ASCII letters, digits, '-', '/', ':'
// and '_'.
bool valid_event_name(std::string_view name);

// The "state-update" payload: {"state": snapshot}.
std::string state_update_json(const AppState& state);

// Emits "connection-status" / "state-update" ({"state": snapshot}). Callers ignore the result.
Status emit_connection_status(EventSink& sink, ConnectionStatusPayload payload);
Status emit_state_update(EventSink& sink, AppState state);

}  // namespace quillmar
