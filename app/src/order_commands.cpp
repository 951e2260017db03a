/*
 * Turns order commands into broker calls. Most handlers read their arguments, end with the
 * argument error when one is bad, then copy what they need from the stored state under its lock
 * and release it before the broker call runs on a blocking thread through
 * ctx.runtime.run_blocking. A failed join becomes join_error_reply, a broker error becomes an
 * error reply with its display text, and a success replies with the broker's text. Closing by
 * symbol derives the side, order type and quantity from the stored position instead of taking them
 * from the page.
 */
#include "order_commands.hpp"

#include <cmath>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "command.hpp"
#include "config/diag.hpp"
#include "model/debug_format.hpp"
#include "text.hpp"

namespace quillmar::app {

std::optional<std::string> instrument_id_for_symbol(const AppState& state, std::string_view symbol) {
  // The scan stops at the first exact match, so a later instrument with the same symbol and an id
  // is never consulted; instruments without a symbol are skipped.
  for (const auto& i : state.instruments) {
    if (i.symbol && *i.symbol == symbol) return i.id;
  }
  return std::nullopt;
}

// Example: a position of -7 closed by half gives whole 7 and ceil(3.5) = 4; a fraction of 0.1 of 3
// gives ceil(0.3) = 1; a fraction of 0 gives 0, raised to 1.
double closing_quantity(double position_quantity, double fraction) {
  const double whole = std::fabs(position_quantity);
  if (fraction >= 1.0) return whole;
  double q = std::ceil(whole * fraction);
  // The negated comparison also catches NaN, so a NaN fraction yields one share rather than NaN.
  if (!(q >= 1.0)) q = 1.0;
  // Applied after the floor of one, so a position smaller than one share closes whole: 0.5 at any
  // fraction gives 0.5.
  if (q >= whole) q = whole;
  return q;
}

namespace {

// A plain function so call_broker can take it as the success handler.
Reply text_reply(std::string text) { return Reply::string(text); }

// "CLOSING" when the first position of the symbol is reduced by an order of this side.
std::optional<std::string> position_effect(const AppState& state, std::string_view symbol, std::string_view side) {
  for (const auto& p : state.positions) {
    if (!p.symbol || *p.symbol != symbol) continue;
    if (p.quantity && ((*p.quantity > 0 && side == "SELL") || (*p.quantity < 0 && side == "BUY"))) {
      return std::string("CLOSING");
    }
    // A matching position on the same side, or with no quantity, ends the search without looking
    // at later positions of the symbol.
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

Reply cmd_place_order(Context& ctx, Args& args) {
  std::string symbol = args.text("symbol");
  std::string side = args.text("side");
  std::string order_type = args.text("orderType");
  double quantity = args.number("quantity");
  std::optional<double> price = args.opt_number("price");
  std::optional<double> stop_price = args.opt_number("stopPrice");
  std::string tif = args.text("tif");
  // A bad argument ends the command before anything is logged, locked or sent.
  if (!args.ok()) return Reply::error(args.error());

  QUILLMAR_DEBUG_LINE("[order] place_order: symbol={} side={} type={} qty={} price={} stop={} tif={}",
                      debug::escape_control(symbol), debug::escape_control(side), debug::escape_control(order_type),
                      quantity, debug::str(price), debug::str(stop_price), debug::escape_control(tif));

  std::optional<std::string> instrument_id;
  std::optional<std::string> effect;
  {
    // Matching uses the upper-cased symbol, while the broker still receives `symbol` as the page
    // sent it.
    const std::string upper = upper_case(symbol);
    // The lock lives only to the end of this block, so it is not held across the broker call.
    auto stored = ctx.state->app_state.lock();
    // Without a stored state the order still goes out, with neither an instrument id nor a
    // position effect.
    if (stored->state) {
      instrument_id = instrument_id_for_symbol(*stored->state, upper);
      effect = position_effect(*stored->state, upper, side);
    }
  }
  QUILLMAR_DEBUG_LINE("[order] instrument_id={} position_effect={}", debug::str(instrument_id), debug::str(effect));

  // The handle is a shared pointer moved into the task, so the broker outlives the call even if a
  // disconnect happens meanwhile.
  std::shared_ptr<Broker> broker = ctx.state->broker_handle();
  if (!broker) return Reply::error("Not connected");
  auto joined = ctx.runtime.run_blocking([&, broker = std::move(broker)] {
    return broker->place_order(symbol, side, order_type, quantity, price, stop_price, tif, effect, instrument_id);
  });
  if (!joined) return join_error_reply(joined.error());
  // `joined` tells whether the task ran; `*joined` is the broker's own result.
  if (!*joined) {
    std::string text = joined->error().display();
    // The failure line carries the escaped text, while the reply returns it unescaped.
    diag_line(fmt::format("[order] FAILED: {}", debug::escape_control(text)));
    return Reply::error(std::move(text));
  }
  QUILLMAR_DEBUG_LINE("[order] success: {}", debug::escape_control(**joined));
  return text_reply(std::move(**joined));
}

Reply cmd_cancel_order(Context& ctx, Args& args) {
  std::string chain_id = args.text("orderChainId");
  if (!args.ok()) return Reply::error(args.error());

  std::shared_ptr<Broker> broker = ctx.state->broker_handle();
  if (!broker) return Reply::error("Not connected");
  // The account is read under a second, separate lock after the broker handle is taken; no state
  // or no current account both end here.
  std::optional<std::string> account =
      ctx.state->app_state.with([](StoredState& s) { return s.state ? s.state->current_account_id() : std::nullopt; });
  if (!account) return Reply::error("No account ID available");

  auto joined = ctx.runtime.run_blocking(
      [&, broker = std::move(broker)] { return broker->cancel_order(*account, chain_id); });
  if (!joined) return join_error_reply(joined.error());
  if (!*joined) return Reply::error(joined->error().display());
  return text_reply(std::move(**joined));
}

Reply cmd_close_position(Context& ctx, Args& args) {
  // Position code and symbol go to the broker exactly as given, without the upper-casing used when
  // closing by symbol.
  std::string position_code = args.text("positionCode");
  std::string symbol = args.text("symbol");
  if (!args.ok()) return Reply::error(args.error());

  return call_broker(
      ctx, [&](Broker& b) { return b.close_position(position_code, symbol); }, text_reply);
}

Reply cmd_close_symbol_position(Context& ctx, Args& args) {
  std::string symbol = args.text("symbol");
  double fraction = args.number("fraction");
  std::optional<double> price = args.opt_number("price");
  if (!args.ok()) return Reply::error(args.error());

  const std::string upper = upper_case(symbol);
  double position_quantity = 0;
  {
    auto stored = ctx.state->app_state.lock();
    if (!stored->state) return Reply::error("Not connected");
    const Position* found = nullptr;
    for (const auto& p : stored->state->positions) {
      // A position matches by its symbol or by its position code, each compared with the
      // upper-cased input; the first match wins.
      if ((p.symbol && *p.symbol == upper) ||
          (p.position_key && p.position_key->position_code && *p.position_key->position_code == upper)) {
        found = &p;
        break;
      }
    }
    if (found == nullptr) return Reply::error(fmt::format("No position found for {}", symbol));
    // A missing quantity counts as zero and so ends with the zero-quantity error.
    position_quantity = found->quantity.value_or(0.0);
    if (position_quantity == 0) return Reply::error(fmt::format("Position for {} has zero quantity", symbol));
  }

  std::shared_ptr<Broker> broker = ctx.state->broker_handle();
  if (!broker) return Reply::error("Not connected");
  // The lock was released after the lookup, so the state can be gone by now; then no instrument id
  // is sent.
  std::optional<std::string> instrument_id = ctx.state->app_state.with([&](StoredState& s) {
    return s.state ? instrument_id_for_symbol(*s.state, upper) : std::nullopt;
  });

  // Example: a position of -200 closed by 0.25 with a price of 10 becomes a BUY LIMIT order for
  // 50.
  const std::string side = position_quantity > 0 ? "SELL" : "BUY";
  const std::string order_type = price ? "LIMIT" : "MARKET";
  const double quantity = closing_quantity(position_quantity, fraction);
  // A position whose quantity is not a finite number (a broker's bad value) has nothing to close.
  if (!std::isfinite(position_quantity) || !std::isfinite(quantity) || !(quantity > 0)) {
    return Reply::error(fmt::format("Position for {} has no valid quantity", symbol));
  }
  const std::optional<std::string> effect = std::string("CLOSING");

  auto joined = ctx.runtime.run_blocking([&, broker = std::move(broker)] {
    // A close is always a DAY order with no stop price, marked CLOSING, and uses the upper-cased
    // symbol.
    return broker->place_order(upper, side, order_type, quantity, price, std::nullopt, "DAY", effect, instrument_id);
  });
  if (!joined) return join_error_reply(joined.error());
  if (!*joined) return Reply::error(joined->error().display());
  return text_reply(std::move(**joined));
}

}  // namespace quillmar::app
