// Cost of applying broker events to the account state and of writing the page snapshot, with
// nlohmann::json as the baseline for the snapshot.
#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "state/app_state.hpp"
#include "state/snapshot.hpp"

namespace {

using namespace quillmar;

// These counts stay fixed; the benchmark argument changes only the number of orders make_state
// adds.
constexpr int kPositions = 100;
constexpr int kInstruments = 500;
constexpr int kPrices = 500;

// For example, 42 gives "SYM42". Orders, quotes and instruments built from the same index share
// this symbol.
std::string symbol_of(int k) { return "SYM" + std::to_string(k); }

// Builds a one-leg, fully filled order from k alone. Odd k gives a BUY LIMIT of +100 and even k a
// SELL MARKET of -100. Every fifth order (k % 5 == 0) is WORKING with final_status false, and the
// others are COMPLETED.
Order make_order(int k) {
  Order o;
  o.account = "ACC-1001";
  o.order_id = std::to_string(900000 + k);
  o.order_code = "OC" + std::to_string(k);
  o.version = k % 7 + 1;
  o.client_order_id = "client-" + std::to_string(k);
  o.action_code = "NEW";
  o.leg_count = 1;
  o.order_type = k % 2 ? "LIMIT" : "MARKET";
  // Wraps at kInstruments, so order 750 trades SYM250 and every order refers to an instrument the
  // state holds.
  o.instrument = symbol_of(k % kInstruments);
  o.status = k % 5 ? "COMPLETED" : "WORKING";
  o.final_status = k % 5 != 0;
  o.side = k % 2 ? "BUY" : "SELL";
  o.tif = "DAY";
  OrderLeg leg;
  leg.instrument = o.instrument;
  leg.position_effect = "OPENING";
  // Rises by 0.01 per index, so k = 3 gives 101.28.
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

// The key's instrument id 10000 + k equals make_instrument(k).id, so a position built from k
// refers to the instrument built from the same k.
Position make_position(int k) {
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

Instrument make_instrument(int k) {
  Instrument i;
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
  // Every third instrument (k % 3 == 0) is marked as not easy to borrow.
  i.additional_fields = TextMap{{"EASY_TO_BORROW", k % 3 ? "true" : "false"}, {"EXCHANGE", "NSDQ"}};
  return i;
}

// The fields are filled in PriceQuote's declaration order. For k = 0 the three prices are 100.0,
// 100.02 and 100.01, and each moves up by 0.01 per index.
PriceQuote make_quote(int k) {
  return PriceQuote{symbol_of(k), 100.0 + k * 0.01, 100.02 + k * 0.01, 100.01 + k * 0.01, 1714570200000 + k,
                    1000000 + k};
}

// Fills the state only through apply, so the state the benchmarks measure is shaped by the event
// handling itself. Instruments go in before positions, because positions carry no symbol and
// depend on the held instruments for it. Orders come last, and their count is the benchmark
// argument.
AppState make_state(int orders) {
  AppState s;
  Account a;
  a.id = "ACC-1001";
  a.account_code = "ACC-1001";
  a.paper_money = true;
  a.cash_type = "MARGIN";
  a.trade_asset_types = std::vector<std::string>{"STOCK", "OPTION"};
  a.currency = "USD";
  // The account is both the current account and the only entry of the list.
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
  // Sends one PriceUpdate per symbol SYM0 to SYM499, so every instrument has a quote.
  for (int k = 0; k < kPrices; ++k) s.apply(events::PriceUpdate{make_quote(k)});
  events::Positions pos{a.id, {}};
  for (int k = 0; k < kPositions; ++k) pos.positions.push_back(make_position(k));
  s.apply(std::move(pos));
  events::Orders ord{a.id, {}};
  for (int k = 0; k < orders; ++k) ord.orders.push_back(make_order(k));
  s.apply(std::move(ord));
  // The status text is set directly, not by an event.
  s.status = "Connected";
  return s;
}

// The same content as a free nlohmann document.
nlohmann::json opt_json(const std::optional<std::string>& v) { return v ? nlohmann::json(*v) : nlohmann::json(); }
// An absent optional becomes JSON null; a present one becomes its value.
template <class T>
nlohmann::json opt_json(const std::optional<T>& v) {
  return v ? nlohmann::json(*v) : nlohmann::json();
}

// Writes absent optionals, a missing current account, and missing legs or additional fields as
// null rather than leaving them out. Prices become an object keyed by symbol. nlohmann::json
// objects keep their keys sorted, so dump() writes them alphabetically whatever the insertion
// order here.
nlohmann::json to_nlohmann(const AppState& s) {
  using nlohmann::json;
  auto account = [](const Account& a) {
    return json{{"id", a.id},
                {"accountCode", opt_json(a.account_code)},
                {"paperMoney", opt_json(a.paper_money)},
                {"cashType", opt_json(a.cash_type)},
                {"tradeAssetTypes", opt_json(a.trade_asset_types)},
                {"currency", opt_json(a.currency)}};
  };
  json doc = json::object();
  doc["current_account"] = s.current_account ? account(*s.current_account) : json();
  json accounts = json::array();
  for (const auto& a : s.accounts) accounts.push_back(account(a));
  doc["accounts"] = std::move(accounts);
  // Dereferences metrics without a check, so the state must hold metrics; make_state supplies them
  // through its AccountMetrics event.
  const auto& m = *s.metrics;
  doc["metrics"] = json{{"availableFunds", opt_json(m.available_funds)},
                        {"openPl", opt_json(m.open_pl)},
                        {"equity", opt_json(m.equity)},
                        {"initialMargin", opt_json(m.initial_margin)},
                        {"maintenanceMargin", opt_json(m.maintenance_margin)},
                        {"netLiquidation", opt_json(m.net_liquidation)},
                        {"cashWithoutLoan", opt_json(m.cash_without_loan)},
                        {"stockBuyingPower", opt_json(m.stock_buying_power)},
                        {"settledFunds", opt_json(m.settled_funds)},
                        {"dayClosedPl", opt_json(m.day_closed_pl)},
                        {"dayNetPl", opt_json(m.day_net_pl)},
                        {"dayOpenPl", opt_json(m.day_open_pl)}};
  json positions = json::array();
  for (const auto& p : s.positions) {
    json key = p.position_key ? json{{"instrumentId", opt_json(p.position_key->instrument_id)},
                                     {"positionCode", opt_json(p.position_key->position_code)}}
                              : json();
    positions.push_back(json{{"uid", opt_json(p.uid)},
                             {"accountId", opt_json(p.account_id)},
                             {"positionKey", std::move(key)},
                             {"quantity", opt_json(p.quantity)},
                             {"cost", opt_json(p.cost)},
                             {"costBasis", opt_json(p.cost_basis)},
                             {"openCost", opt_json(p.open_cost)},
                             {"marginRate", opt_json(p.margin_rate)},
                             {"time", opt_json(p.time)},
                             {"modifiedTime", opt_json(p.modified_time)},
                             {"userLogin", opt_json(p.user_login)},
                             {"takeProfit", p.take_profit ? *p.take_profit : json()},
                             {"stopLoss", p.stop_loss ? *p.stop_loss : json()},
                             {"symbol", opt_json(p.symbol)}});
  }
  doc["positions"] = std::move(positions);
  json orders = json::array();
  for (const auto& o : s.orders) {
    // Starts out null, so an order without legs gets "legs": null, while one with legs gets an
    // array, possibly an empty one.
    json legs;
    if (o.legs) {
      legs = json::array();
      for (const auto& l : *o.legs) {
        legs.push_back(json{{"instrument", opt_json(l.instrument)},
                            {"positionEffect", opt_json(l.position_effect)},
                            {"price", opt_json(l.price)},
                            {"legRatio", opt_json(l.leg_ratio)},
                            {"quantity", opt_json(l.quantity)},
                            {"filledQuantity", opt_json(l.filled_quantity)},
                            {"remainingQuantity", opt_json(l.remaining_quantity)},
                            {"averagePrice", opt_json(l.average_price)}});
      }
    }
    orders.push_back(json{{"account", opt_json(o.account)},
                          {"orderId", opt_json(o.order_id)},
                          {"orderCode", opt_json(o.order_code)},
                          {"version", opt_json(o.version)},
                          {"clientOrderId", opt_json(o.client_order_id)},
                          {"actionCode", opt_json(o.action_code)},
                          {"legCount", opt_json(o.leg_count)},
                          {"type", opt_json(o.order_type)},
                          {"instrument", opt_json(o.instrument)},
                          {"status", opt_json(o.status)},
                          {"finalStatus", opt_json(o.final_status)},
                          {"side", opt_json(o.side)},
                          {"tif", opt_json(o.tif)},
                          {"legs", std::move(legs)},
                          {"issueTime", opt_json(o.issue_time)},
                          {"transactionTime", opt_json(o.transaction_time)},
                          {"orderChainId", opt_json(o.order_chain_id)},
                          {"quantity", opt_json(o.quantity)},
                          {"limitPrice", opt_json(o.limit_price)},
                          {"averagePrice", opt_json(o.average_price)},
                          {"filledQuantity", opt_json(o.filled_quantity)},
                          {"remainingQuantity", opt_json(o.remaining_quantity)},
                          {"rejectReason", opt_json(o.reject_reason)},
                          {"timeInForce", opt_json(o.time_in_force)}});
  }
  doc["orders"] = std::move(orders);
  json instruments = json::array();
  for (const auto& i : s.instruments) {
    // Same rule as legs: null without additional fields, otherwise an object with one key per
    // entry.
    json fields;
    if (i.additional_fields) {
      fields = json::object();
      for (const auto& [k, v] : *i.additional_fields) fields[k] = v;
    }
    instruments.push_back(json{{"id", opt_json(i.id)},
                               {"symbol", opt_json(i.symbol)},
                               {"description", opt_json(i.description)},
                               {"type", opt_json(i.instrument_type)},
                               {"subtype", opt_json(i.subtype)},
                               {"currency", opt_json(i.currency)},
                               {"currencyPrecision", opt_json(i.currency_precision)},
                               {"precision", opt_json(i.precision)},
                               {"pipsSize", opt_json(i.pips_size)},
                               {"quantityIncrement", opt_json(i.quantity_increment)},
                               {"quantityPrecision", opt_json(i.quantity_precision)},
                               {"priceIncrement", opt_json(i.price_increment)},
                               {"lotSize", opt_json(i.lot_size)},
                               {"multiplier", opt_json(i.multiplier)},
                               {"open", opt_json(i.open)},
                               {"tradingHours", opt_json(i.trading_hours)},
                               {"additionalFields", std::move(fields)}});
  }
  doc["instruments"] = std::move(instruments);
  json prices = json::object();
  for (const auto& [sym, q] : s.prices) {
    // The symbol is written as a plain value, not through opt_json; each entry is also keyed by
    // that symbol.
    prices[sym] = json{{"symbol", q.symbol},         {"bid", opt_json(q.bid)},
                       {"ask", opt_json(q.ask)},     {"last", opt_json(q.last)},
                       {"timestamp", opt_json(q.timestamp)}, {"volume", opt_json(q.volume)}};
  }
  doc["prices"] = std::move(prices);
  doc["connected"] = s.connected;
  doc["status"] = s.status;
  // Always an empty array; nothing from the state goes into it.
  doc["short_locate_requests"] = json::array();
  return doc;
}

// Times app_state_json on a state with range(0) orders. bytes keeps the size of the last output,
// which is reported as json_bytes and multiplied by the iteration count for the throughput figure.
// DoNotOptimize on the data pointer stops the compiler from discarding the string.
void BM_Snapshot(benchmark::State& st) {
  const AppState s = make_state(static_cast<int>(st.range(0)));
  size_t bytes = 0;
  for (auto _ : st) {
    std::string out = app_state_json(s);
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  st.counters["json_bytes"] = static_cast<double>(bytes);
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(bytes));
}

// Baseline: convert the state into an nlohmann document and dump it, as a free-value JSON
// library would have to.
void BM_NlohmannBuildAndDump(benchmark::State& st) {
  const AppState s = make_state(static_cast<int>(st.range(0)));
  size_t bytes = 0;
  for (auto _ : st) {
    // Conversion and dump both sit inside the loop, so each iteration pays for allocating the
    // whole document tree plus serialising it.
    std::string out = to_nlohmann(s).dump();
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  st.counters["json_bytes"] = static_cast<double>(bytes);
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(bytes));
}

// Baseline without the conversion: dump() of a document built once.
void BM_NlohmannDumpOnly(benchmark::State& st) {
  // Built once, before timing starts, so only dump() is measured. Subtracting this from
  // BuildAndDump gives the cost of the conversion.
  const nlohmann::json doc = to_nlohmann(make_state(static_cast<int>(st.range(0))));
  size_t bytes = 0;
  for (auto _ : st) {
    std::string out = doc.dump();
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  st.counters["json_bytes"] = static_cast<double>(bytes);
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(bytes));
}

// An Orders event replacing the whole list (the event is built outside the timing).
void BM_ApplyOrders(benchmark::State& st) {
  const int n = static_cast<int>(st.range(0));
  AppState s = make_state(n);
  std::vector<Order> list;
  // Built from k + 1, so the order ids run from 900001 to 900000 + n, against the state's 900000
  // to 900000 + n - 1. After the first iteration the state holds this same list, and later
  // iterations reapply the same content.
  for (int k = 0; k < n; ++k) list.push_back(make_order(k + 1));
  for (auto _ : st) {
    // The event copies list while timing is paused, so the copy is excluded and list stays intact
    // for the next iteration; only apply is timed.
    st.PauseTiming();
    BrokerEvent e = events::Orders{"ACC-1001", list};
    st.ResumeTiming();
    benchmark::DoNotOptimize(s.apply(std::move(e)));
  }
}

// A Positions event of 100 positions that all need the symbol fill from 500 instruments.
void BM_ApplyPositions(benchmark::State& st) {
  // range(0) sets only the order count; every argument gets the same 100-position event.
  AppState s = make_state(static_cast<int>(st.range(0)));
  std::vector<Position> list;
  // Indices 499 down to 400 give instrument ids 10499 to 10400, which are the last 100 of the 500
  // held instruments.
  for (int k = 0; k < kPositions; ++k) list.push_back(make_position(kInstruments - 1 - k));
  for (auto _ : st) {
    st.PauseTiming();
    BrokerEvent e = events::Positions{"ACC-1001", list};
    st.ResumeTiming();
    benchmark::DoNotOptimize(s.apply(std::move(e)));
  }
}

// A quote update for a known symbol, the most frequent event.
void BM_ApplyPriceUpdate(benchmark::State& st) {
  AppState s = make_state(static_cast<int>(st.range(0)));
  std::vector<std::string> symbols;
  for (int k = 0; k < kPrices; ++k) symbols.push_back(symbol_of(k));
  size_t k = 0;
  for (auto _ : st) {
    // The quote is built inside the timed region, so its symbol copy counts in each measurement.
    // Only bid and last are set.
    PriceQuote q;
    q.symbol = symbols[k];
    q.bid = 100.5;
    q.last = 100.51;
    benchmark::DoNotOptimize(s.apply(events::PriceUpdate{std::move(q)}));
    // Wraps after 500 symbols, so each apply updates a quote that make_state already created.
    k = (k + 1) % symbols.size();
  }
}

// An Instruments message of n new instruments into a state that holds none yet, as at the connect.
void BM_ApplyInstrumentsNew(benchmark::State& st) {
  const int n = static_cast<int>(st.range(0));
  std::vector<Instrument> list;
  for (int k = 0; k < n; ++k) list.push_back(make_instrument(k));
  for (auto _ : st) {
    st.PauseTiming();
    // A fresh empty state each iteration, so every apply inserts all n instruments instead of
    // updating those from the previous round.
    AppState s;
    BrokerEvent e = events::Instruments{list};
    st.ResumeTiming();
    benchmark::DoNotOptimize(s.apply(std::move(e)));
    // Without this pause, destroying s at the end of the loop body would free n instruments inside
    // the timed region; resetting here leaves an empty state to destroy.
    st.PauseTiming();
    s = AppState();  // freeing the state is not part of the apply
    st.ResumeTiming();
  }
}

// One instrument update (a known symbol) while n instruments are held.
void BM_ApplyInstrumentUpdate(benchmark::State& st) {
  const int n = static_cast<int>(st.range(0));
  AppState s;
  events::Instruments all;
  for (int k = 0; k < n; ++k) all.instruments.push_back(make_instrument(k));
  s.apply(std::move(all));
  // For n = 20000 this is instrument 10000 (SYM10000, id 20000), identical to the one already
  // held.
  const Instrument update = make_instrument(n / 2);
  for (auto _ : st) {
    st.PauseTiming();
    BrokerEvent e = events::Instruments{{update}};
    st.ResumeTiming();
    benchmark::DoNotOptimize(s.apply(std::move(e)));
  }
}

// A Positions event of 100 positions needing the symbol fill while n instruments are held.
void BM_ApplyPositionsManyInstruments(benchmark::State& st) {
  const int n = static_cast<int>(st.range(0));
  // make_state(100) already holds SYM0 to SYM499, and the n instruments added below cover those
  // 500 indices again.
  AppState s = make_state(100);
  events::Instruments all;
  for (int k = 0; k < n; ++k) all.instruments.push_back(make_instrument(k));
  s.apply(std::move(all));
  std::vector<Position> list;
  // For n = 20000 the indices run from 19999 down to 19900 (ids 29999 to 29900), the last 100 of
  // the added instruments.
  for (int k = 0; k < kPositions; ++k) list.push_back(make_position(n - 1 - k));
  for (auto _ : st) {
    st.PauseTiming();
    BrokerEvent e = events::Positions{"ACC-1001", list};
    st.ResumeTiming();
    benchmark::DoNotOptimize(s.apply(std::move(e)));
  }
}

// A copy of a state holding n instruments, as the command layer takes one for the page.
void BM_CopyState(benchmark::State& st) {
  const int n = static_cast<int>(st.range(0));
  AppState s = make_state(100);
  events::Instruments all;
  for (int k = 0; k < n; ++k) all.instruments.push_back(make_instrument(k));
  s.apply(std::move(all));
  for (auto _ : st) {
    // Both the copy and its destruction at the end of the loop body fall inside the timed region.
    AppState copy = s;
    benchmark::DoNotOptimize(copy.instruments.size());
  }
}

}  // namespace

// The argument is the order count passed to make_state.
BENCHMARK(BM_Snapshot)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NlohmannBuildAndDump)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NlohmannDumpOnly)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ApplyOrders)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ApplyPositions)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);
// Nanoseconds, since each iteration applies a single quote.
BENCHMARK(BM_ApplyPriceUpdate)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kNanosecond);
// Here the argument is the number of instruments per event.
BENCHMARK(BM_ApplyInstrumentsNew)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplyInstrumentUpdate)->Arg(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ApplyPositionsManyInstruments)->Arg(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CopyState)->Arg(20000)->Unit(benchmark::kMillisecond);

// Defines main, which reads the benchmark command-line flags and runs every registered benchmark.
BENCHMARK_MAIN();
