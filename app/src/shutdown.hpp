#pragma once

#include <chrono>

#include "shared_state.hpp"

namespace quillmar::app {

// Closes the stored connection at the program's exit, on the calling thread.
void close_stored_connection(SharedState& state);

// The program's exit: closes the stored connection and waits at most `bound` for its journal and
// those of replaced connections to write what they were given.
void close_and_drain_journal(SharedState& state, std::chrono::milliseconds bound);

}  // namespace quillmar::app
