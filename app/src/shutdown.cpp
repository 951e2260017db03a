/*
 * Exit-time teardown: closes whatever session is stored, then waits up to a bound for the order
 * journal's loggers, discarding the wait's result.
 */
#include "shutdown.hpp"

#include "broker_session.hpp"
#include "journal/order_journal.hpp"

namespace quillmar::app {

void close_stored_connection(SharedState& state) {
  if (SessionRef session = stored_session(state)) session->close(state, nullptr);
}

void close_and_drain_journal(SharedState& state, std::chrono::milliseconds bound) {
  close_stored_connection(state);
  (void)journal::wait_for_order_loggers(bound);
}

}  // namespace quillmar::app
