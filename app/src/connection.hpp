#pragma once

#include <chrono>

#include "command.hpp"
#include "shared_state.hpp"

namespace quillmar::app {

// Stops the stored connection's pump (its token and the shared stop flag); for teardown.
void stop_connections(SharedState& state);

// Takes the stored journal out, stops it and waits at most `bound` for what is queued.
void drain_journal(SharedState& state, std::chrono::milliseconds bound);

}  // namespace quillmar::app
