/*
 * Answers get_state with one JSON object: the connection mark, the current account id and the full
 * app state, or null for the account and the state when no state is stored.
 */
#include "state_commands.hpp"

#include <optional>
#include <string>

#include "command.hpp"
#include "json/writer.hpp"
#include "state/snapshot.hpp"

namespace quillmar::app {

Reply cmd_get_state(Context& ctx, Args&) {
  const bool connected = ctx.state->connected.with([](ConnectedMark& m) { return m.connected; });
  std::optional<AppState> copy = ctx.state->state_copy();

  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.field("connected", connected);
  w.field("account", copy ? copy->current_account_id() : std::nullopt);
  w.key("state");
  if (copy) {
    write_app_state_json(*copy, w);
  } else {
    w.null();
  }
  w.end_object();
  return Reply::json(std::move(out));
}

}  // namespace quillmar::app
