/*
 * Turns one received payload into an `Incoming` value, chosen by the message id at its start. Each
 * decoder reads fields in wire order through `Fields`, which keeps the first failure, so the
 * decoder checks only once, in `done`. The server version `sv` decides which version-dependent
 * fields are present. Counts announced by the peer are checked against the bytes left and against
 * a memory budget sized from the payload before any item is read. Ids with no decoder give an
 * empty optional rather than a failure, and `message_id` reads only the id.
 */
#include <utility>

#include <fmt/format.h>

#include "tws/messages.hpp"
#include "tws/wire.hpp"

namespace quillmar::tws {

namespace {

// What a decoded message may take in memory: a few times its frame, plus room for the small
// answers whose records are larger than their fields. A peer's counts cannot make the
// connection's thread allocate or loop beyond that.
constexpr size_t kDecodedPerFrameByte = 4;
// The budget is set once per message in the `Fields` constructor: a 1000-byte payload may book 64
// * 1024 + 4 * 1000 = 69536 bytes through `count` and `charge`.
constexpr size_t kDecodedSlack = 64 * 1024;

// A field reader that keeps its first failure: later reads return defaults and the decoder checks
// once at the end, so a long layout reads as a plain list of fields.
class Fields {
 public:
  // The budget counts the whole payload, message id included, and every `charge` on this reader
  // draws from it, so nested counts share one bound.
  explicit Fields(std::string_view payload)
      : r_(payload), budget_(kDecodedSlack + kDecodedPerFrameByte * payload.size()) {}

  bool ok() const { return !error_; }
  const BrokerError& error() const { return *error_; }

  // Each typed read calls the reader first; `take` then keeps the value, or returns the fallback
  // (empty string, 0, 0.0, empty optional, false) once any read has failed.
  std::string str(std::string_view what) { return take(r_.string(what), std::string()); }
  int32_t i32(std::string_view what) { return take(r_.int32(what), int32_t{0}); }
  int64_t i64(std::string_view what) { return take(r_.int64(what), int64_t{0}); }
  double num(std::string_view what) { return take(r_.number(what), 0.0); }
  std::optional<double> opt_num(std::string_view what) { return take(r_.optional_number(what), std::optional<double>()); }
  std::optional<int32_t> opt_i32(std::string_view what) {
    return take(r_.optional_int32(what), std::optional<int32_t>());
  }
  bool flag(std::string_view what) { return take(r_.boolean(what), false); }
  // Unlike the typed reads, `skip` does not touch the reader once a failure is kept.
  void skip(std::string_view what, int count = 1) {
    if (error_) return;
    auto s = r_.skip(what, count);
    if (!s) error_ = s.error();
  }
  // A count announced by the peer, of items of at least `fields_per_item` fields that each take
  // `bytes_per_item` once decoded. A count the rest of the frame cannot hold, or whose items would
  // exceed the message's memory bound, fails the message before any item is read.
  int count(std::string_view what, size_t fields_per_item, size_t bytes_per_item = 0) {
    int32_t n = i32(what);
    // A count of zero or less gives no items without failing; a failed read of the count also
    // gives 0, with its error kept.
    if (!ok() || n <= 0) return 0;
    const auto items = static_cast<size_t>(n);
    // Every field ends with its NUL, so an item takes at least one byte per field.
    if (items > r_.remaining() / fields_per_item) {
      error_ = BrokerError::io(fmt::format("field {} announces {} items, more than the message holds", what, n));
      return 0;
    }
    // With `bytes_per_item` 0 nothing is booked, and only the byte check above limits the count.
    if (!charge(items * bytes_per_item)) return 0;
    return n;
  }
  // Books decoded memory against the bound; false (and the message fails) past it.
  bool charge(size_t bytes) {
    if (!ok()) return false;
    // With 300 bytes of budget left, booking 400 fails the message and leaves the budget as it
    // was.
    if (bytes > budget_) {
      error_ = BrokerError::io("the message decodes to more memory than its size allows");
      return false;
    }
    budget_ -= bytes;
    return true;
  }

 private:
  template <class T, class D>
  T take(Result<T> r, D fallback) {
    // A failure already kept wins even over a later successful read, so the error reported is
    // always the first one.
    if (error_) return fallback;
    if (!r) {
      error_ = r.error();
      return fallback;
    }
    return std::move(*r);
  }

  FieldReader r_;
  size_t budget_;
  std::optional<BrokerError> error_;
};

template <class T>
Result<std::optional<Incoming>> done(Fields& f, T value) {
  // Any failure during the decode turns the whole message into that first error; success wraps the
  // value, giving a non-empty optional that tells it apart from an unknown message.
  if (!f.ok()) return fail(f.error());
  return std::optional<Incoming>(Incoming(std::move(value)));
}

// conId, symbol, secType, lastTradeDateOrContractMonth, strike, right, multiplier, exchange,
// currency, localSymbol, tradingClass: the contract block of open orders, positions and
// executions.
ContractFields read_contract(Fields& f) {
  // Reads the eleven fields in wire order; after a failure the fields hold defaults, and the
  // caller's `done` reports the error.
  ContractFields c;
  c.con_id = f.i32("conId");
  c.symbol = f.str("symbol");
  c.sec_type = f.str("secType");
  c.last_trade_date = f.str("lastTradeDateOrContractMonth");
  c.strike = f.num("strike");
  c.right = f.str("right");
  c.multiplier = f.str("multiplier");
  c.exchange = f.str("exchange");
  c.currency = f.str("currency");
  c.local_symbol = f.str("localSymbol");
  c.trading_class = f.str("tradingClass");
  return c;
}

// Unlike most decoders here, no version field is skipped: the order id follows the message id
// directly.
Result<std::optional<Incoming>> decode_order_status(Fields& f) {
  OrderStatus s;
  s.order_id = f.i32("orderId");
  s.status = f.str("status");
  s.filled = f.num("filled");
  s.remaining = f.num("remaining");
  s.avg_fill_price = f.num("avgFillPrice");
  s.perm_id = f.i64("permId");
  s.parent_id = f.i32("parentId");
  s.last_fill_price = f.num("lastFillPrice");
  s.client_id = f.i32("clientId");
  s.why_held = f.str("whyHeld");
  return done(f, std::move(s));
}

// A version field comes first; the notice's `id` is the request or order id the notice belongs to.
Result<std::optional<Incoming>> decode_error(int sv, Fields& f) {
  f.skip("version");
  Notice n;
  n.id = f.i32("id");
  n.code = f.i32("errorCode");
  n.message = f.str("errorMsg");
  // From kAdvancedOrderReject on, the advanced-reject JSON follows; nothing here reads it.
  (void)sv;
  return done(f, std::move(n));
}

// The open order's layout up to the order state's status; what follows is not needed here.
Result<std::optional<Incoming>> decode_open_order(int sv, Fields& f) {
  // Reading stops after `status`; the fields that follow stay unread, and nothing here requires
  // the payload to be used up.
  OpenOrder o;
  o.order_id = f.i32("orderId");
  o.contract = read_contract(f);
  o.action = f.str("action");
  o.total_quantity = f.num("totalQuantity");
  o.order_type = f.str("orderType");
  o.limit_price = f.opt_num("lmtPrice");
  o.aux_price = f.opt_num("auxPrice");
  o.tif = f.str("tif");
  f.skip("ocaGroup");
  o.account = f.str("account");
  f.skip("openClose");
  f.skip("origin");
  f.skip("orderRef");
  o.client_id = f.i32("clientId");
  o.perm_id = f.i64("permId");
  f.skip("outsideRth");
  f.skip("hidden");
  f.skip("discretionaryAmt");
  f.skip("goodAfterTime");
  f.skip("sharesAllocation");
  f.skip("faGroup");
  f.skip("faMethod");
  f.skip("faPercentage");
  // Matches `encode_place_order`, which also sends faProfile only below `kFaProfileDesupport`.
  if (sv < version::kFaProfileDesupport) f.skip("faProfile");
  f.skip("modelCode");
  f.skip("goodTillDate");
  f.skip("rule80A");
  f.skip("percentOffset");
  f.skip("settlingFirm");
  f.skip("shortSaleSlot");
  f.skip("designatedLocation");
  f.skip("exemptCode");
  f.skip("auctionStrategy");
  f.skip("startingPrice");
  f.skip("stockRefPrice");
  f.skip("delta");
  f.skip("stockRangeLower");
  f.skip("stockRangeUpper");
  f.skip("displaySize");
  f.skip("blockOrder");
  f.skip("sweepToFill");
  f.skip("allOrNone");
  f.skip("minQty");
  f.skip("ocaType");
  f.skip("eTradeOnly");
  f.skip("firmQuoteOnly");
  f.skip("nbboPriceCap");
  f.skip("parentId");
  f.skip("triggerMethod");
  f.skip("volatility");
  f.skip("volatilityType");
  // Read only to decide whether the eight delta-neutral leg fields below are present.
  std::string delta_neutral_order_type = f.str("deltaNeutralOrderType");
  f.skip("deltaNeutralAuxPrice");
  if (!delta_neutral_order_type.empty()) {
    // conId, settlingFirm, clearingAccount, clearingIntent, openClose, shortSale,
    // shortSaleSlot, designatedLocation of the delta-neutral leg.
    f.skip("deltaNeutral", 8);
  }
  f.skip("continuousUpdate");
  f.skip("referencePriceType");
  f.skip("trailStopPrice");
  f.skip("trailingPercent");
  f.skip("basisPoints");
  f.skip("basisPointsType");
  f.skip("comboLegsDescrip");
  // Each combo leg has eight fields, and the count is checked at eight fields per item, so a large
  // count fails before the loop.
  int legs = f.count("comboLegsCount", 8);
  for (int i = 0; i < legs && f.ok(); ++i) f.skip("comboLeg", 8);
  int leg_prices = f.count("orderComboLegsCount", 1);
  for (int i = 0; i < leg_prices && f.ok(); ++i) f.skip("orderComboLegPrice");
  int routing = f.count("smartComboRoutingParamsCount", 2);
  for (int i = 0; i < routing && f.ok(); ++i) f.skip("smartComboRoutingParam", 2);
  f.skip("scaleInitLevelSize");
  f.skip("scaleSubsLevelSize");
  std::optional<double> scale_increment = f.opt_num("scalePriceIncrement");
  // The seven scale fields follow only when the increment is present and positive; an absent, zero
  // or negative increment skips none.
  if (scale_increment && *scale_increment > 0) f.skip("scaleParams", 7);
  std::string hedge_type = f.str("hedgeType");
  if (!hedge_type.empty()) f.skip("hedgeParam");
  f.skip("optOutSmartRouting");
  f.skip("clearingAccount");
  f.skip("clearingIntent");
  f.skip("notHeld");
  // The flag alone decides whether three more contract fields follow.
  if (f.flag("deltaNeutralContractPresent")) f.skip("deltaNeutralContract", 3);
  std::string algo = f.str("algoStrategy");
  // The algorithm's parameter count is on the wire only when a strategy name is given.
  if (!algo.empty()) {
    int params = f.count("algoParamsCount", 2);
    for (int i = 0; i < params && f.ok(); ++i) f.skip("algoParam", 2);
  }
  f.skip("solicited");
  f.skip("whatIf");
  o.status = f.str("status");
  return done(f, std::move(o));
}

// From the contract block only the symbol is kept; the other fields are read and dropped.
Result<std::optional<Incoming>> decode_execution(int sv, Fields& f) {
  Execution e;
  e.request_id = f.i32("reqId");
  e.order_id = f.i32("orderId");
  ContractFields c = read_contract(f);
  e.symbol = std::move(c.symbol);
  e.exec_id = f.str("execId");
  e.time = f.str("time");
  e.account = f.str("acctNumber");
  f.skip("exchange");
  e.side = f.str("side");
  e.shares = f.num("shares");
  e.price = f.num("price");
  (void)sv;
  return done(f, std::move(e));
}

Result<std::optional<Incoming>> decode_commission(Fields& f) {
  f.skip("version");
  CommissionReport c;
  c.exec_id = f.str("execId");
  c.commission = f.num("commission");
  c.currency = f.str("currency");
  return done(f, std::move(c));
}

// The contract block follows the account, in the same eleven-field layout as in open orders.
Result<std::optional<Incoming>> decode_position(Fields& f) {
  f.skip("version");
  PositionRow p;
  p.account = f.str("account");
  p.contract = read_contract(f);
  p.position = f.num("position");
  p.avg_cost = f.num("avgCost");
  return done(f, std::move(p));
}

Result<std::optional<Incoming>> decode_account_summary(Fields& f) {
  f.skip("version");
  AccountSummaryRow row;
  row.request_id = f.i32("reqId");
  row.account = f.str("account");
  row.tag = f.str("tag");
  row.value = f.str("value");
  row.currency = f.str("currency");
  return done(f, std::move(row));
}

// No version field: the request id follows the message id, and each of the three amounts may be
// absent.
Result<std::optional<Incoming>> decode_pnl(Fields& f) {
  PnlUpdate p;
  p.request_id = f.i32("reqId");
  p.daily = f.opt_num("dailyPnL");
  p.unrealized = f.opt_num("unrealizedPnL");
  p.realized = f.opt_num("realizedPnL");
  return done(f, std::move(p));
}

Result<std::optional<Incoming>> decode_symbol_samples(int sv, Fields& f) {
  SymbolSamples s;
  s.request_id = f.i32("reqId");
  // conId, symbol, secType, primaryExchange, currency, derivativeSecTypesCount and, from
  // kBondIssuerId on, description and issuerId.
  const size_t fields = sv >= version::kBondIssuerId ? 8 : 6;
  // Each description books `sizeof(ContractDescription)`: at 8 fields each, 80 bytes left allow at
  // most 10 descriptions.
  int n = f.count("contractDescriptionsCount", fields, sizeof(ContractDescription));
  for (int i = 0; i < n && f.ok(); ++i) {
    ContractDescription d;
    d.contract.con_id = f.i32("conId");
    d.contract.symbol = f.str("symbol");
    d.contract.sec_type = f.str("secType");
    d.contract.primary_exchange = f.str("primaryExchange");
    d.contract.currency = f.str("currency");
    // The nested count is checked against the bytes left at this point and draws on the same
    // budget, so many small lists cannot together exceed the bound.
    int kinds = f.count("derivativeSecTypesCount", 1, sizeof(std::string));
    for (int k = 0; k < kinds && f.ok(); ++k) d.derivative_sec_types.push_back(f.str("derivativeSecType"));
    if (sv >= version::kBondIssuerId) {
      d.description = f.str("description");
      d.issuer_id = f.str("issuerId");
    }
    // A description whose fields failed is not appended; `done` then reports the error for the
    // whole message.
    if (f.ok()) s.descriptions.push_back(std::move(d));
  }
  return done(f, std::move(s));
}

Result<std::optional<Incoming>> decode_contract_data(int sv, Fields& f) {
  // The version field is present only before `kSizeRules`.
  if (sv < version::kSizeRules) f.skip("version");
  ContractDetails d;
  d.request_id = f.i32("reqId");
  d.contract.symbol = f.str("symbol");
  d.contract.sec_type = f.str("secType");
  d.contract.last_trade_date = f.str("lastTradeDateOrContractMonth");
  d.contract.strike = f.num("strike");
  d.contract.right = f.str("right");
  d.contract.exchange = f.str("exchange");
  d.contract.currency = f.str("currency");
  d.contract.local_symbol = f.str("localSymbol");
  d.market_name = f.str("marketName");
  d.contract.trading_class = f.str("tradingClass");
  d.contract.con_id = f.i32("conId");
  d.min_tick = f.num("minTick");
  if (sv < version::kSizeRules) f.skip("mdSizeMultiplier");
  d.contract.multiplier = f.str("multiplier");
  d.order_types = f.str("orderTypes");
  d.valid_exchanges = f.str("validExchanges");
  d.price_magnifier = f.i32("priceMagnifier");
  d.under_con_id = f.i32("underConId");
  d.long_name = f.str("longName");
  d.contract.primary_exchange = f.str("primaryExchange");
  d.contract_month = f.str("contractMonth");
  d.industry = f.str("industry");
  d.category = f.str("category");
  d.subcategory = f.str("subcategory");
  d.time_zone_id = f.str("timeZoneId");
  d.trading_hours = f.str("tradingHours");
  d.liquid_hours = f.str("liquidHours");
  f.skip("evRule");
  f.skip("evMultiplier");
  int sec_ids = f.count("secIdListCount", 2);
  for (int i = 0; i < sec_ids && f.ok(); ++i) f.skip("secId", 2);
  f.skip("aggGroup");
  f.skip("underSymbol");
  f.skip("underSecType");
  f.skip("marketRuleIds");
  f.skip("realExpirationDate");
  d.stock_type = f.str("stockType");
  // Equality, not a lower bound: sizeMinTick is read only at exactly `kFractionalSizeSupport`, and
  // from `kSizeRules` on the three size-rule fields take its place.
  if (sv == version::kFractionalSizeSupport) f.skip("sizeMinTick");
  if (sv >= version::kSizeRules) f.skip("sizeRules", 3);
  return done(f, std::move(d));
}

// Calls `take` with each non-empty, trimmed code of a comma-separated list.
template <class Take>
void for_each_account(std::string_view list, Take take) {
  // `<=` lets the item after a trailing comma be visited: "A, B," yields "A", then " B" trimmed to
  // "B", then an empty item that is skipped. An empty list runs once and yields nothing.
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string_view::npos) end = list.size();
    std::string_view item = list.substr(start, end - start);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    if (!item.empty()) take(item);
    // When no comma is left, `end` equals the size, so `start` passes it and the loop stops.
    start = end + 1;
  }
}

// The codes of the list, counted and booked against the message's memory bound first.
std::vector<std::string> split_accounts(Fields& f, std::string_view list) {
  // The first pass only counts, so the memory is booked before any string is built; the second
  // pass fills the vector.
  size_t n = 0;
  for_each_account(list, [&](std::string_view) { ++n; });
  std::vector<std::string> out;
  // When the booking fails, the empty vector is returned and `done` turns the message into the
  // error.
  if (!f.charge(n * sizeof(std::string))) return out;
  out.reserve(n);
  for_each_account(list, [&](std::string_view item) { out.emplace_back(item); });
  return out;
}

}  // namespace

// Only the text before the first NUL is parsed, outside any `Fields` budget; a payload without a
// NUL, a non-number, a negative id or one above 100000 gives no id.
std::optional<int> message_id(std::string_view payload) {
  size_t end = payload.find('\0');
  if (end == std::string_view::npos) return std::nullopt;
  auto id = parse_int64(payload.substr(0, end));
  if (!id || *id < 0 || *id > 100000) return std::nullopt;
  return static_cast<int>(*id);
}

// One `Fields` per call, so the budget and the first failure belong to this message only.
Result<std::optional<Incoming>> decode_message(int sv, std::string_view payload) {
  Fields f(payload);
  int id = f.i32("message id");
  // Without a readable id there is nothing to switch on, so the failure returns at once.
  if (!f.ok()) return fail(f.error());
  switch (id) {
    case in::kOrderStatus:
      return decode_order_status(f);
    case in::kError:
      return decode_error(sv, f);
    case in::kOpenOrder:
      return decode_open_order(sv, f);
    case in::kNextValidId: {
      // A version field comes first, then the id from which `TwsClient::next_order_id` starts
      // counting.
      f.skip("version");
      NextValidId n{f.i32("orderId")};
      return done(f, n);
    }
    case in::kContractData:
      return decode_contract_data(sv, f);
    case in::kExecutionData:
      return decode_execution(sv, f);
    case in::kManagedAccounts: {
      f.skip("version");
      std::string list = f.str("accountsList");
      auto accounts = split_accounts(f, list);
      return done(f, ManagedAccounts{std::move(accounts)});
    }
    case in::kContractDataEnd: {
      f.skip("version");
      ContractDataEnd e{f.i32("reqId")};
      return done(f, e);
    }
    // No fields are read after the id; whatever the payload still holds is ignored.
    case in::kOpenOrderEnd:
      return done(f, OpenOrderEnd{});
    case in::kCommissionReport:
      return decode_commission(f);
    case in::kPosition:
      return decode_position(f);
    case in::kPositionEnd:
      return done(f, PositionEnd{});
    case in::kAccountSummary:
      return decode_account_summary(f);
    case in::kAccountSummaryEnd: {
      f.skip("version");
      AccountSummaryEnd e{f.i32("reqId")};
      return done(f, e);
    }
    case in::kSymbolSamples:
      return decode_symbol_samples(sv, f);
    case in::kPnl:
      return decode_pnl(f);
    default:
      // Unknown ids succeed with an empty optional, so the caller can drop them without treating
      // them as failures.
      return std::optional<Incoming>();
  }
}

}  // namespace quillmar::tws
