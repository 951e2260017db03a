#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "command.hpp"
#include "shared_state.hpp"

namespace quillmar::app {

// What refresh_snapshot fetched: a list is absent when its fetch failed or was not made.
struct RefreshSnapshot {
  std::optional<std::vector<Position>> positions;
  std::optional<std::vector<Order>> orders;
};

// New York midnight of the New York date at `now_ms` (the earlier instant when that local time
// occurs twice), or now minus 18 hours when it does not occur. Epoch milliseconds.
int64_t order_history_from(int64_t now_ms);

// On a blocking thread: positions and orders (unless the broker's lists come only from its
// stream) and the order-history request since New York midnight.
RefreshSnapshot refresh_snapshot(Broker& broker);

// What the pump's debug line tells of a state it sends.
struct StateUpdate {
  std::optional<std::string> account;
  bool has_metrics = false;
  size_t positions = 0;
  size_t orders = 0;
};
// Writes the "state-update" payload of the stored state (of `owner`'s state only, when given)
// into `json`, under the state's lock; none without a state.
std::optional<StateUpdate> state_update_payload(SharedState& shared, std::string& json,
                                                const SessionRef& owner = nullptr);

// Fetches, applies to the state of the stored connection, feeds the journal and emits
// "state-update". Never fails; without a broker it does nothing. Lists that arrive after their
// connection was closed or replaced, or after its account changed, are dropped.
void refresh_and_emit(Context& ctx);

struct PumpInput {
  std::shared_ptr<AppHandle> handle;
  std::shared_ptr<SharedState> state;
  EventStreamStarter starter;
  SessionRef session;
  std::chrono::milliseconds receive_timeout{std::chrono::seconds(5)};
};

// The one consumer of a connection's broker events, on a blocking thread for the connection's
// life. Ends when its session is closed or replaced, or when its stream ends (a lost stream closes
// the session and is reported as a disconnect).
void run_event_pump(PumpInput input);

// Closes the stored connection at the program's exit, on the calling thread.
void close_stored_connection(SharedState& state);

// The program's exit: closes the stored connection and waits at most `bound` for the loggers of
// its journal and of replaced connections' journals to write what they were fed.
void close_and_drain_journal(SharedState& state, std::chrono::milliseconds bound);

}  // namespace quillmar::app
