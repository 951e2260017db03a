#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "command.hpp"
#include "state/app_state.hpp"

namespace quillmar::app {

Reply cmd_place_order(Context& ctx, Args& args);
Reply cmd_cancel_order(Context& ctx, Args& args);
Reply cmd_close_position(Context& ctx, Args& args);
Reply cmd_close_symbol_position(Context& ctx, Args& args);

// The id of the first instrument whose symbol is exactly `symbol`; absent when none matches or the
// match has no id.
std::optional<std::string> instrument_id_for_symbol(const AppState& state, std::string_view symbol);

// The quantity of the order that closes `fraction` of a position: the whole position for a
// fraction of 1 or more; otherwise the fraction rounded up, at least one share and never more
// than the position.
double closing_quantity(double position_quantity, double fraction);

}  // namespace quillmar::app
