/*
 * Gives each command listed here a body that replies with the error "not built yet", and stops
 * connections by raising the pump stop flag and then stopping the stored connection.
 */
#include "command.hpp"

namespace quillmar::app {

namespace {
Reply not_built() { return Reply::error("not built yet"); }
}  // namespace

Reply cmd_connect(Context&, Args&) { return not_built(); }
Reply cmd_disconnect(Context&, Args&) { return not_built(); }
Reply cmd_switch_account(Context&, Args&) { return not_built(); }
Reply cmd_get_config(Context&, Args&) { return not_built(); }
Reply cmd_save_config(Context&, Args&) { return not_built(); }
Reply cmd_save_theme(Context&, Args&) { return not_built(); }
Reply cmd_search_symbol(Context&, Args&) { return not_built(); }
Reply cmd_place_order(Context&, Args&) { return not_built(); }
Reply cmd_cancel_order(Context&, Args&) { return not_built(); }
Reply cmd_close_position(Context&, Args&) { return not_built(); }
Reply cmd_get_hotkeys(Context&, Args&) { return not_built(); }
Reply cmd_close_symbol_position(Context&, Args&) { return not_built(); }
Reply cmd_subscribe_quotes(Context&, Args&) { return not_built(); }
Reply cmd_refresh(Context&, Args&) { return not_built(); }
Reply cmd_get_short_locate_destinations(Context&, Args&) { return not_built(); }
Reply cmd_request_short_locate(Context&, Args&) { return not_built(); }
Reply cmd_accept_short_locate(Context&, Args&) { return not_built(); }
Reply cmd_decline_short_locate(Context&, Args&) { return not_built(); }

// The flag is set under its own lock first; the connection reference is then copied out under the
// broker lock, and stop runs after that lock is released, so no lock is held across it.
void stop_connections(SharedState& state) {
  state.pump_stop.with([](bool& stop) { stop = true; });
  ConnectionRef stored = state.broker.with([](StoredBroker& b) { return b.connection; });
  // With no stored connection only the flag is set.
  if (stored) stored->stop();
}

// Nothing stores a journal yet.
void drain_journal(SharedState&, std::chrono::milliseconds) {}

}  // namespace quillmar::app
