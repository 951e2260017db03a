/*
 * Command handlers for short locates. One reads the destination codes from the stored app state
 * and replies with them as a JSON array of strings. The other three forward a request, an accept
 * or a decline to the connected broker. Each reads its arguments first and replies with the first
 * argument refusal before it reaches the broker; a broker failure replies with its error text, and
 * success with null.
 */
#include "short_locate_commands.hpp"

#include <string>
#include <vector>

#include "command.hpp"
#include "json/writer.hpp"
#include "text.hpp"

namespace quillmar::app {

Reply cmd_get_short_locate_destinations(Context& ctx, Args&) {
  // With no state stored the list is empty, so the reply is "[]" rather than an error.
  std::vector<std::string> codes = ctx.state->app_state.with(
      [](StoredState& s) { return s.state ? s.state->short_locate_destinations : std::vector<std::string>{}; });
  std::string out;
  json::Writer w(out);
  w.begin_array();
  for (const auto& c : codes) w.value(c);
  w.end_array();
  return Reply::json(std::move(out));
}

Reply cmd_request_short_locate(Context& ctx, Args& args) {
  std::string symbol = args.text("symbol");
  int64_t quantity = args.integer("quantity");
  std::string destination = args.text("destination");
  if (!args.ok()) return Reply::error(args.error());
  std::shared_ptr<Broker> broker = ctx.state->broker_handle();
  if (!broker) return Reply::error("Not connected");
  // Full Unicode upper-casing, so "aapl" reaches the broker as "AAPL".
  const std::string upper = upper_case(symbol);
  auto joined = ctx.runtime.run_blocking([&] { return broker->request_short_locate(upper, quantity, destination); });
  // Two failure layers: the blocking run itself failing to join, then the broker's own result.
  if (!joined) return join_error_reply(joined.error());
  if (!*joined) return Reply::error(joined->error().display());
  return Reply::null();
}

Reply cmd_accept_short_locate(Context& ctx, Args& args) {
  std::string locate_id = args.text("locateId");
  if (!args.ok()) return Reply::error(args.error());
  return call_broker(
      ctx, [&](Broker& b) { return b.accept_short_locate(locate_id); }, [] { return Reply::null(); });
}

Reply cmd_decline_short_locate(Context& ctx, Args& args) {
  std::string locate_id = args.text("locateId");
  if (!args.ok()) return Reply::error(args.error());
  return call_broker(
      ctx, [&](Broker& b) { return b.decline_short_locate(locate_id); }, [] { return Reply::null(); });
}

}  // namespace quillmar::app
