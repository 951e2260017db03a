#pragma once

#include <chrono>

#include "shared_state.hpp"

namespace quillmar::app {

// Closes the stored connection at the program's exit, on the calling thread.
void close_stored_connection(SharedState& state);

// The program's exit: closes the stored connection and waits at most `bound` for the loggers of
// its journal and of replaced connections' journals to write what they were fed.
void close_and_drain_journal(SharedState& state, std::chrono::milliseconds bound);

}  // namespace quillmar::app
