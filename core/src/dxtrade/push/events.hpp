#pragma once

#include <vector>

#include "dxtrade/push/market_wire.hpp"
#include "dxtrade/push/message.hpp"
#include "dxtrade/push/wire.hpp"
#include "model/broker_event.hpp"
#include "model/records.hpp"
#include "state/app_state.hpp"

namespace quillmar::dxtrade {

// The broker events of one decoded message, in order; none for Unhandled. Consumes the message.
std::vector<BrokerEvent> push_message_to_events(PushMessage message);

// One PriceUpdate per record, in order.
std::vector<BrokerEvent> price_update_events(std::vector<PriceQuote> quotes);

// One DepthUpdate per book whose model filter is exactly "ORDER".
std::vector<BrokerEvent> ladder_depth_events(std::vector<LadderBookWire> books);

// One Trade per print, symbol by symbol.
std::vector<BrokerEvent> time_and_sale_events(std::vector<TimeAndSaleSymbolWire> symbols);

Account account_from_dxtrade(DxTradeAccount account);

// Converts the message and applies every event to the state, in order.
void apply_push_message(AppState& state, PushMessage message);

}  // namespace quillmar::dxtrade
