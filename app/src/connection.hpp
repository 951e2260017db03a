#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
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

// Fetches, applies to the state of the stored connection, feeds the journal and emits
// "state-update". Never fails; without a broker it does nothing.
void refresh_and_emit(Context& ctx);

struct PumpInput {
  std::shared_ptr<AppHandle> handle;
  std::shared_ptr<SharedState> state;
  EventStreamStarter starter;
  ConnectionRef connection;
  std::chrono::milliseconds receive_timeout{std::chrono::seconds(5)};
};

// The one consumer of a connection's broker events, on a blocking thread for the connection's
// life. Ends when its connection is stopped or replaced, when pump_stop is set, or when its
// stream ends (a lost stream is reported as a disconnect).
void run_event_pump(PumpInput input);

// Closes the stored connection at teardown: stops its pump, disconnects its broker on the calling
// thread and stops its journal.
void close_stored_connection(SharedState& state);

// Takes the stored journal out, stops it and waits at most `bound` for what is queued.
void drain_journal(SharedState& state, std::chrono::milliseconds bound);

}  // namespace quillmar::app
