#include "model/records_json.hpp"

#include <array>

#include <date/date.h>
#include <fmt/format.h>

namespace quillmar {
namespace {

using json::ReadResult;

template <size_t N>
size_t field_index(const std::array<std::string_view, N>& keys, std::string_view key) {
  for (size_t i = 0; i < N; ++i) {
    if (keys[i] == key) return i;
  }
  return json::kUnknownField;
}

// Reading keys, in declared member order.
constexpr std::array<std::string_view, 28> kOrderKeys = {
    "account",         "orderId",        "orderCode",      "version",       "clientOrderId", "actionCode",
    "legCount",        "type",           "instrument",     "status",        "finalStatus",   "side",
    "tif",             "legs",           "issueTime",      "transactionTime", "orderChainId", "quantity",
    "limitPrice",      "averagePrice",   "filledQuantity", "remainingQuantity", "rejectReason", "timeInForce",
    "instruments",     "createdTime",    "modifiedTime",   "lastFillTime"};

constexpr std::array<std::string_view, 8> kOrderLegKeys = {
    "instrument",     "positionEffect",    "price",       "legRatio", "quantity",
    "filledQuantity", "remainingQuantity", "averagePrice"};

constexpr std::array<std::string_view, 14> kPositionKeys = {
    "uid",        "accountId", "positionKey",  "quantity",  "cost",       "costBasis", "openCost",
    "marginRate", "time",      "modifiedTime", "userLogin", "takeProfit", "stopLoss",  "symbol"};

constexpr std::array<std::string_view, 2> kPositionKeyKeys = {"instrumentId", "positionCode"};

constexpr std::array<std::string_view, 17> kInstrumentKeys = {
    "id",        "symbol",          "description",       "type",           "subtype", "currency",
    "currencyPrecision", "precision", "pipsSize",        "quantityIncrement", "quantityPrecision",
    "priceIncrement", "lotSize",    "multiplier",        "open",           "tradingHours", "additionalFields"};

constexpr std::array<std::string_view, 12> kAccountMetricsKeys = {
    "availableFunds", "openPl",           "equity",       "initialMargin", "maintenanceMargin", "netLiquidation",
    "cashWithoutLoan", "stockBuyingPower", "settledFunds", "dayClosedPl",   "dayNetPl",          "dayOpenPl"};

// Lenient members never fail: a value of another kind leaves the member absent.
ReadResult<void> lenient_text(std::optional<std::string>& member, const Json& v) {
  member = json::opt_text_from_json(v);
  return {};
}

ReadResult<void> lenient_f64(std::optional<double>& member, const Json& v) {
  member = json::opt_f64_from_json(v);
  return {};
}

ReadResult<void> free_value(std::optional<Json>& member, const Json& v) {
  if (v.is_null()) {
    member.reset();
  } else {
    member = v;
  }
  return {};
}

ReadResult<std::optional<std::vector<OrderLeg>>> read_opt_legs(const Json& v) {
  if (v.is_null()) return std::optional<std::vector<OrderLeg>>();
  auto legs = json::read_list<OrderLeg>(v, [](const Json& e) { return read_order_leg(e); });
  if (!legs) return tl::unexpected<json::ReadError>(std::move(legs.error()));
  return std::optional<std::vector<OrderLeg>>(std::move(*legs));
}

ReadResult<void> read_order_field(Order& o, size_t index, const Json& v) {
  using json::assign;
  switch (index) {
    case 0: return assign(o.account, json::read_opt_text(v));
    case 1: return lenient_text(o.order_id, v);
    case 2: return assign(o.order_code, json::read_opt_text(v));
    case 3: return assign(o.version, json::read_opt_i64(v));
    case 4: return assign(o.client_order_id, json::read_opt_text(v));
    case 5: return assign(o.action_code, json::read_opt_text(v));
    case 6: return assign(o.leg_count, json::read_opt_i64(v));
    case 7: return assign(o.order_type, json::read_opt_text(v));
    case 8: return assign(o.instrument, json::read_opt_text(v));
    case 9: return assign(o.status, json::read_opt_text(v));
    case 10: return assign(o.final_status, json::read_opt_bool(v));
    case 11: return assign(o.side, json::read_opt_text(v));
    case 12: return assign(o.tif, json::read_opt_text(v));
    case 13: return assign(o.legs, read_opt_legs(v));
    case 14: return assign(o.issue_time, json::read_opt_text(v));
    case 15: return assign(o.transaction_time, json::read_opt_text(v));
    case 16: return lenient_text(o.order_chain_id, v);
    case 17: return lenient_f64(o.quantity, v);
    case 18: return lenient_f64(o.limit_price, v);
    case 19: return lenient_f64(o.average_price, v);
    case 20: return lenient_f64(o.filled_quantity, v);
    case 21: return lenient_f64(o.remaining_quantity, v);
    case 22: return assign(o.reject_reason, json::read_opt_text(v));
    case 23: return assign(o.time_in_force, json::read_opt_text(v));
    case 24: return free_value(o.instruments, v);
    case 25: return assign(o.created_time, json::read_opt_i64(v));
    case 26: return assign(o.modified_time, json::read_opt_i64(v));
    case 27: return assign(o.last_fill_time, json::read_opt_i64(v));
    default: return {};
  }
}

ReadResult<void> read_order_leg_field(OrderLeg& l, size_t index, const Json& v) {
  using json::assign;
  switch (index) {
    case 0: return assign(l.instrument, json::read_opt_text(v));
    case 1: return assign(l.position_effect, json::read_opt_text(v));
    case 2: return lenient_f64(l.price, v);
    case 3: return lenient_f64(l.leg_ratio, v);
    case 4: return lenient_f64(l.quantity, v);
    case 5: return lenient_f64(l.filled_quantity, v);
    case 6: return lenient_f64(l.remaining_quantity, v);
    case 7: return lenient_f64(l.average_price, v);
    default: return {};
  }
}

ReadResult<void> read_position_field(Position& p, size_t index, const Json& v) {
  using json::assign;
  switch (index) {
    case 0: return assign(p.uid, json::read_opt_text(v));
    case 1: return assign(p.account_id, json::read_opt_text(v));
    case 2: return assign(p.position_key, read_position_key(v));
    case 3: return assign(p.quantity, json::read_opt_f64(v));
    case 4: return assign(p.cost, json::read_opt_f64(v));
    case 5: return assign(p.cost_basis, json::read_opt_f64(v));
    case 6: return assign(p.open_cost, json::read_opt_f64(v));
    case 7: return assign(p.margin_rate, json::read_opt_f64(v));
    case 8: return assign(p.time, json::read_opt_i64(v));
    case 9: return assign(p.modified_time, json::read_opt_i64(v));
    case 10: return assign(p.user_login, json::read_opt_text(v));
    case 11: return free_value(p.take_profit, v);
    case 12: return free_value(p.stop_loss, v);
    case 13: return assign(p.symbol, json::read_opt_text(v));
    default: return {};
  }
}

ReadResult<void> read_instrument_field(Instrument& i, size_t index, const Json& v) {
  using json::assign;
  switch (index) {
    case 0: return lenient_text(i.id, v);
    case 1: return assign(i.symbol, json::read_opt_text(v));
    case 2: return assign(i.description, json::read_opt_text(v));
    case 3: return assign(i.instrument_type, json::read_opt_text(v));
    case 4: return assign(i.subtype, json::read_opt_text(v));
    case 5: return assign(i.currency, json::read_opt_text(v));
    case 6: return assign(i.currency_precision, json::read_opt_i32(v));
    case 7: return assign(i.precision, json::read_opt_i32(v));
    case 8: return assign(i.pips_size, json::read_opt_f64(v));
    case 9: return assign(i.quantity_increment, json::read_opt_f64(v));
    case 10: return assign(i.quantity_precision, json::read_opt_i32(v));
    case 11: return assign(i.price_increment, json::read_opt_f64(v));
    case 12: return assign(i.lot_size, json::read_opt_f64(v));
    case 13: return assign(i.multiplier, json::read_opt_f64(v));
    case 14: return assign(i.open, json::read_opt_bool(v));
    case 15: return assign(i.trading_hours, json::read_opt_text(v));
    case 16: return assign(i.additional_fields, json::read_opt_string_map(v));
    default: return {};
  }
}

std::optional<double>* metrics_member(AccountMetrics& m, size_t index) {
  switch (index) {
    case 0: return &m.available_funds;
    case 1: return &m.open_pl;
    case 2: return &m.equity;
    case 3: return &m.initial_margin;
    case 4: return &m.maintenance_margin;
    case 5: return &m.net_liquidation;
    case 6: return &m.cash_without_loan;
    case 7: return &m.stock_buying_power;
    case 8: return &m.settled_funds;
    case 9: return &m.day_closed_pl;
    case 10: return &m.day_net_pl;
    case 11: return &m.day_open_pl;
    default: return nullptr;
  }
}

}  // namespace

size_t order_field_id(std::string_view key) { return field_index(kOrderKeys, key); }
size_t order_leg_field_id(std::string_view key) { return field_index(kOrderLegKeys, key); }
size_t position_field_id(std::string_view key) { return field_index(kPositionKeys, key); }
size_t position_key_field_id(std::string_view key) { return field_index(kPositionKeyKeys, key); }
size_t instrument_field_id(std::string_view key) { return field_index(kInstrumentKeys, key); }
size_t account_metrics_field_id(std::string_view key) { return field_index(kAccountMetricsKeys, key); }

json::ReadResult<Order> read_order(const Json& v) {
  Order o;
  auto r = json::read_record(v, "struct Order", kOrderKeys.size(), order_field_id,
                             [&](size_t index, const Json& value) { return read_order_field(o, index, value); });
  if (!r) return tl::unexpected<json::ReadError>(std::move(r.error()));
  return o;
}

json::ReadResult<std::vector<Order>> read_order_list(const Json& v) {
  return json::read_list<Order>(v, [](const Json& e) { return read_order(e); });
}

json::ReadResult<OrderLeg> read_order_leg(const Json& v) {
  OrderLeg l;
  auto r = json::read_record(v, "struct OrderLeg", kOrderLegKeys.size(), order_leg_field_id,
                             [&](size_t index, const Json& value) { return read_order_leg_field(l, index, value); });
  if (!r) return tl::unexpected<json::ReadError>(std::move(r.error()));
  return l;
}

json::ReadResult<Position> read_position(const Json& v) {
  Position p;
  auto r = json::read_record(v, "struct Position", kPositionKeys.size(), position_field_id,
                             [&](size_t index, const Json& value) { return read_position_field(p, index, value); });
  if (!r) return tl::unexpected<json::ReadError>(std::move(r.error()));
  return p;
}

json::ReadResult<std::vector<Position>> read_position_list(const Json& v) {
  return json::read_list<Position>(v, [](const Json& e) { return read_position(e); });
}

json::ReadResult<std::optional<PositionKey>> read_position_key(const Json& v) {
  if (v.is_null()) return std::optional<PositionKey>();
  PositionKey k;
  auto r = json::read_record(v, "struct PositionKey", kPositionKeyKeys.size(), position_key_field_id,
                             [&](size_t index, const Json& value) -> ReadResult<void> {
                               if (index == 0) return lenient_text(k.instrument_id, value);
                               return json::assign(k.position_code, json::read_opt_text(value));
                             });
  if (!r) return tl::unexpected<json::ReadError>(std::move(r.error()));
  return std::optional<PositionKey>(std::move(k));
}

json::ReadResult<Instrument> read_instrument(const Json& v) {
  Instrument i;
  auto r = json::read_record(v, "struct Instrument", kInstrumentKeys.size(), instrument_field_id,
                             [&](size_t index, const Json& value) { return read_instrument_field(i, index, value); });
  if (!r) return tl::unexpected<json::ReadError>(std::move(r.error()));
  return i;
}

json::ReadResult<std::vector<Instrument>> read_instrument_list(const Json& v) {
  return json::read_list<Instrument>(v, [](const Json& e) { return read_instrument(e); });
}

json::ReadResult<Instrument> read_instrument_text(std::string_view text) {
  auto parsed = json::parse(text, json::ParseOptions{.reject_duplicate_keys = true});
  if (!parsed) return tl::unexpected<json::ReadError>(std::move(parsed.error()));
  return read_instrument(*parsed);
}

json::ReadResult<std::optional<AccountMetrics>> read_account_metrics(const Json& v) {
  if (v.is_null()) return std::optional<AccountMetrics>();
  AccountMetrics m;
  auto r = json::read_record(v, "struct AccountMetrics", kAccountMetricsKeys.size(), account_metrics_field_id,
                             [&](size_t index, const Json& value) -> ReadResult<void> {
                               std::optional<double>* member = metrics_member(m, index);
                               if (member == nullptr) return {};
                               return json::assign(*member, json::read_opt_f64(value));
                             });
  if (!r) return tl::unexpected<json::ReadError>(std::move(r.error()));
  return std::optional<AccountMetrics>(std::move(m));
}

void write_order_leg_json(const OrderLeg& leg, json::Writer& w) {
  w.begin_object();
  w.field("instrument", leg.instrument);
  w.field("positionEffect", leg.position_effect);
  w.field("price", leg.price);
  w.field("legRatio", leg.leg_ratio);
  w.field("quantity", leg.quantity);
  w.field("filledQuantity", leg.filled_quantity);
  w.field("remainingQuantity", leg.remaining_quantity);
  w.field("averagePrice", leg.average_price);
  w.end_object();
}

void write_order_json(const Order& o, json::Writer& w) {
  w.begin_object();
  w.field("account", o.account);
  w.field("orderId", o.order_id);
  w.field("orderCode", o.order_code);
  w.field("version", o.version);
  w.field("clientOrderId", o.client_order_id);
  w.field("actionCode", o.action_code);
  w.field("legCount", o.leg_count);
  w.field("type", o.order_type);
  w.field("instrument", o.instrument);
  w.field("status", o.status);
  w.field("finalStatus", o.final_status);
  w.field("side", o.side);
  w.field("tif", o.tif);
  w.key("legs");
  if (o.legs) {
    w.begin_array();
    for (const auto& leg : *o.legs) write_order_leg_json(leg, w);
    w.end_array();
  } else {
    w.null();
  }
  w.field("issueTime", o.issue_time);
  w.field("transactionTime", o.transaction_time);
  w.field("orderChainId", o.order_chain_id);
  w.field("quantity", o.quantity);
  w.field("limitPrice", o.limit_price);
  w.field("averagePrice", o.average_price);
  w.field("filledQuantity", o.filled_quantity);
  w.field("remainingQuantity", o.remaining_quantity);
  w.field("rejectReason", o.reject_reason);
  w.field("timeInForce", o.time_in_force);
  w.end_object();
}

void write_order_json(const Order& order, std::string& out) {
  json::Writer w(out);
  write_order_json(order, w);
}

void write_position_key_json(const PositionKey& k, json::Writer& w) {
  w.begin_object();
  w.field("instrumentId", k.instrument_id);
  w.field("positionCode", k.position_code);
  w.end_object();
}

void write_position_json(const Position& p, json::Writer& w) {
  w.begin_object();
  w.field("uid", p.uid);
  w.field("accountId", p.account_id);
  w.key("positionKey");
  if (p.position_key) {
    write_position_key_json(*p.position_key, w);
  } else {
    w.null();
  }
  w.field("quantity", p.quantity);
  w.field("cost", p.cost);
  w.field("costBasis", p.cost_basis);
  w.field("openCost", p.open_cost);
  w.field("marginRate", p.margin_rate);
  w.field("time", p.time);
  w.field("modifiedTime", p.modified_time);
  w.field("userLogin", p.user_login);
  w.field("takeProfit", p.take_profit);
  w.field("stopLoss", p.stop_loss);
  w.field("symbol", p.symbol);
  w.end_object();
}

void write_instrument_json(const Instrument& i, json::Writer& w) {
  w.begin_object();
  w.field("id", i.id);
  w.field("symbol", i.symbol);
  w.field("description", i.description);
  w.field("type", i.instrument_type);
  w.field("subtype", i.subtype);
  w.field("currency", i.currency);
  w.field("currencyPrecision", i.currency_precision);
  w.field("precision", i.precision);
  w.field("pipsSize", i.pips_size);
  w.field("quantityIncrement", i.quantity_increment);
  w.field("quantityPrecision", i.quantity_precision);
  w.field("priceIncrement", i.price_increment);
  w.field("lotSize", i.lot_size);
  w.field("multiplier", i.multiplier);
  w.field("open", i.open);
  w.field("tradingHours", i.trading_hours);
  w.key("additionalFields");
  if (i.additional_fields) {
    w.begin_object();
    for (const auto& [k, v] : *i.additional_fields) w.field(k, v);
    w.end_object();
  } else {
    w.null();
  }
  w.end_object();
}

void write_account_metrics_json(const AccountMetrics& m, json::Writer& w) {
  w.begin_object();
  w.field("availableFunds", m.available_funds);
  w.field("openPl", m.open_pl);
  w.field("equity", m.equity);
  w.field("initialMargin", m.initial_margin);
  w.field("maintenanceMargin", m.maintenance_margin);
  w.field("netLiquidation", m.net_liquidation);
  w.field("cashWithoutLoan", m.cash_without_loan);
  w.field("stockBuyingPower", m.stock_buying_power);
  w.field("settledFunds", m.settled_funds);
  w.field("dayClosedPl", m.day_closed_pl);
  w.field("dayNetPl", m.day_net_pl);
  w.field("dayOpenPl", m.day_open_pl);
  w.end_object();
}

void write_price_quote_json(const PriceQuote& q, json::Writer& w) {
  w.begin_object();
  w.field("symbol", q.symbol);
  w.field("bid", q.bid);
  w.field("ask", q.ask);
  w.field("last", q.last);
  w.field("timestamp", q.timestamp);
  w.field("volume", q.volume);
  w.end_object();
}

void write_account_json(const Account& a, json::Writer& w) {
  w.begin_object();
  w.field("id", a.id);
  w.field("accountCode", a.account_code);
  w.field("paperMoney", a.paper_money);
  w.field("cashType", a.cash_type);
  w.key("tradeAssetTypes");
  if (a.trade_asset_types) {
    w.begin_array();
    for (const auto& t : *a.trade_asset_types) w.value(t);
    w.end_array();
  } else {
    w.null();
  }
  w.field("currency", a.currency);
  w.end_object();
}

void write_account_json(const Account& a, std::string& out) {
  json::Writer w(out);
  write_account_json(a, w);
}

void write_short_locate_quote_json(const ShortLocateQuote& q, json::Writer& w) {
  w.begin_object();
  w.field("availableQuantity", q.available_quantity);
  w.field("ratePerShare", q.rate_per_share);
  w.field("totalCost", q.total_cost);
  w.field("expiresAt", q.expires_at);
  w.end_object();
}

void write_short_locate_request_json(const ShortLocateRequest& r, json::Writer& w) {
  w.begin_object();
  w.field("id", r.id);
  w.field("symbol", r.symbol);
  w.field("requestedQuantity", r.requested_quantity);
  w.field("destination", r.destination);
  w.field("status", short_locate_status_text(r.status));
  w.key("quote");
  if (r.quote) {
    write_short_locate_quote_json(*r.quote, w);
  } else {
    w.null();
  }
  w.field("createdAt", r.created_at);
  w.end_object();
}

void write_short_locate_request_json(const ShortLocateRequest& r, std::string& out) {
  json::Writer w(out);
  write_short_locate_request_json(r, w);
}

std::string_view short_locate_status_text(ShortLocateStatus s) {
  switch (s) {
    case ShortLocateStatus::Pending: return "PENDING";
    case ShortLocateStatus::Quoted: return "QUOTED";
    case ShortLocateStatus::Accepted: return "ACCEPTED";
    case ShortLocateStatus::Declined: return "DECLINED";
    case ShortLocateStatus::Expired: return "EXPIRED";
    case ShortLocateStatus::Failed: return "FAILED";
  }
  return "PENDING";
}

std::string_view short_locate_status_name(ShortLocateStatus s) {
  switch (s) {
    case ShortLocateStatus::Pending: return "Pending";
    case ShortLocateStatus::Quoted: return "Quoted";
    case ShortLocateStatus::Accepted: return "Accepted";
    case ShortLocateStatus::Declined: return "Declined";
    case ShortLocateStatus::Expired: return "Expired";
    case ShortLocateStatus::Failed: return "Failed";
  }
  return "Pending";
}

std::string format_utc_timestamp(int64_t epoch_ms) {
  const int64_t secs = epoch_ms / 1000;
  const int64_t rest = epoch_ms - secs * 1000;
  if (rest < 0) return {};
  // Floor division: an instant before the epoch belongs to the day that began before it.
  int64_t day = secs / 86400;
  int64_t sec_of_day = secs - day * 86400;
  if (sec_of_day < 0) {
    --day;
    sec_of_day += 86400;
  }
  // Only years 0 to 9999 have the four-digit form; the check on the day number also keeps
  // extreme inputs away from the calendar arithmetic.
  constexpr int64_t kFirstDay = date::sys_days(date::year{0} / 1 / 1).time_since_epoch().count();
  constexpr int64_t kLastDay = date::sys_days(date::year{9999} / 12 / 31).time_since_epoch().count();
  if (day < kFirstDay || day > kLastDay) return {};
  const date::year_month_day ymd{date::sys_days{date::days{day}}};
  const auto hour = sec_of_day / 3600;
  const auto minute = sec_of_day % 3600 / 60;
  const auto second = sec_of_day % 60;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hour, minute, second);
}

}  // namespace quillmar
