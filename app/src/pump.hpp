#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "application.hpp"
#include "model/broker.hpp"
#include "shared_state.hpp"

namespace quillmar::app {

struct PumpInput {
  std::shared_ptr<AppHandle> handle;
  std::shared_ptr<SharedState> state;
  EventStreamStarter starter;
  SessionRef session;
  std::chrono::milliseconds receive_timeout{std::chrono::seconds(5)};
  // Tests only: called after an event changed the state, before the state goes to the page.
  std::function<void()> applied_step;
};

// The one consumer of a connection's broker events, on a blocking thread for the connection's
// life. Ends when its session is closed or replaced, or when its stream ends (a lost stream closes
// the session and is reported as a disconnect).
void run_event_pump(PumpInput input);

}  // namespace quillmar::app
