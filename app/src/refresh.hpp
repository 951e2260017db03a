#pragma once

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
// Writes the "state-update" payload of the stored state into `json`; none without a state. The
// caller holds the state's lock (and posts the payload to the page's updates under it).
std::optional<StateUpdate> write_state_update(StoredState& stored, std::string& json);

// Fetches, applies to the state of the stored connection, feeds the journal and emits
// "state-update". Never fails; without a broker it does nothing. Lists that arrive after their
// connection was closed or replaced, or after its account changed, are dropped; an order the event
// pump changed after the fetch began keeps the pump's version.
void refresh_and_emit(Context& ctx);

Reply cmd_refresh(Context& ctx, Args& args);

}  // namespace quillmar::app
