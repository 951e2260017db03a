/*
 * Builds a filled AppState for benchmarks by passing broker events to apply: an Accounts event,
 * account metrics, 500 instruments, one quote per instrument, 100 positions and a given number of
 * orders, then sets the status text. The make_* helpers derive every field from the index k, so
 * the same k always gives the same record, and positions, orders and quotes refer to instruments
 * through ids and symbols built from matching indices. Every function is inline so several
 * benchmark sources can include the header without duplicate definitions.
 */
#pragma once

// A filled account state for the benchmarks: one paper account with metrics, 500 instruments with
// quotes, 100 positions and as many orders as asked.
#include <string>
#include <vector>

#include "state/app_state.hpp"

namespace quillmar::bench {

constexpr int kPositions = 100;
constexpr int kInstruments = 500;
constexpr int kPrices = 500;

// For example, 42 gives "SYM42", the symbol of instrument 42 and of its quote.
inline std::string symbol_of(int k) { return "SYM" + std::to_string(k); }

inline Order make_order(int k) {
  Order o;
  o.account = "ACC-1001";
  o.order_id = std::to_string(900000 + k);
  o.order_code = "OC" + std::to_string(k);
  o.version = k % 7 + 1;
  o.client_order_id = "client-" + std::to_string(k);
  o.action_code = "NEW";
  o.leg_count = 1;
  o.order_type = k % 2 ? "LIMIT" : "MARKET";
  // Instruments wrap at kInstruments, so order 750 trades SYM250.
  o.instrument = symbol_of(k % kInstruments);
  o.status = k % 5 ? "COMPLETED" : "WORKING";
  o.final_status = k % 5 != 0;
  o.side = k % 2 ? "BUY" : "SELL";
  o.tif = "DAY";
  OrderLeg leg;
  leg.instrument = o.instrument;
  leg.position_effect = "OPENING";
  leg.price = 101.25 + k * 0.01;
  leg.leg_ratio = 1.0;
  leg.quantity = 100.0;
  leg.filled_quantity = 100.0;
  leg.remaining_quantity = 0.0;
  leg.average_price = 101.2537;
  o.legs = std::vector<OrderLeg>{leg};
  o.issue_time = "2024-05-01T13:30:00Z";
  o.transaction_time = "2024-05-01T13:30:01Z";
  o.order_chain_id = std::to_string(700000 + k);
  o.quantity = k % 2 ? 100.0 : -100.0;
  o.limit_price = 101.25 + k * 0.01;
  o.average_price = 101.2537;
  o.filled_quantity = 100.0;
  o.remaining_quantity = 0.0;
  o.time_in_force = "DAY";
  return o;
}

inline Position make_position(int k) {
  Position p;
  p.uid = "pos-" + std::to_string(k);
  p.account_id = "ACC-1001";
  p.position_key = PositionKey{std::to_string(10000 + k), "PC" + std::to_string(k)};
  // Cycles with k % 3: k = 0 gives -100, k = 1 gives 0, k = 2 gives +100.
  p.quantity = 100.0 * (k % 3 - 1);
  p.cost = 10125.5;
  p.cost_basis = 101.255;
  p.open_cost = 10125.5;
  p.margin_rate = 0.25;
  p.time = 1714570200000 + k;
  p.modified_time = 1714570200000 + k;
  p.user_login = "trader";
  return p;  // no symbol: the state fills it from the instruments
}

inline Instrument make_instrument(int k) {
  Instrument i;
  // id 10000 + k matches the instrument id in make_position(k)'s key, so a position and an
  // instrument built from the same k point at each other.
  i.id = std::to_string(10000 + k);
  i.symbol = symbol_of(k);
  i.description = "Company number " + std::to_string(k) + " Inc.";
  i.instrument_type = "STOCK";
  i.currency = "USD";
  i.currency_precision = 2;
  i.precision = 2;
  i.pips_size = 0.01;
  i.quantity_increment = 1.0;
  i.quantity_precision = 0;
  i.price_increment = 0.01;
  i.lot_size = 1.0;
  i.multiplier = 1.0;
  i.open = true;
  i.trading_hours = "09:30-16:00";
  i.additional_fields = TextMap{{"EASY_TO_BORROW", k % 3 ? "true" : "false"}, {"EXCHANGE", "NSDQ"}};
  return i;
}

inline PriceQuote make_quote(int k) {
  return PriceQuote{symbol_of(k), 100.0 + k * 0.01, 100.02 + k * 0.01, 100.01 + k * 0.01, 1714570200000 + k,
                    1000000 + k};
}

inline AppState make_state(int orders) {
  AppState s;
  Account a;
  a.id = "ACC-1001";
  a.account_code = "ACC-1001";
  a.paper_money = true;
  a.cash_type = "MARGIN";
  a.trade_asset_types = std::vector<std::string>{"STOCK", "OPTION"};
  a.currency = "USD";
  s.apply(events::Accounts{a, {a}});
  AccountMetrics m;
  m.available_funds = 100000.0;
  m.equity = 125000.5;
  m.stock_buying_power = 400000.0;
  m.open_pl = -125.25;
  m.day_closed_pl = 340.75;
  s.apply(events::AccountMetrics{a.id, m});
  events::Instruments ins;
  for (int k = 0; k < kInstruments; ++k) ins.instruments.push_back(make_instrument(k));
  s.apply(std::move(ins));
  for (int k = 0; k < kPrices; ++k) s.apply(events::PriceUpdate{make_quote(k)});
  events::Positions pos{a.id, {}};
  for (int k = 0; k < kPositions; ++k) pos.positions.push_back(make_position(k));
  s.apply(std::move(pos));
  std::vector<Order> list;
  for (int k = 0; k < orders; ++k) list.push_back(make_order(k));
  // The list is built first and moved into the event, so it is not copied again on its way into
  // apply.
  s.apply(events::Orders{a.id, std::move(list)});
  s.status = "Connected";
  return s;
}

}  // namespace quillmar::bench
