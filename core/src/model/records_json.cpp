/*
 * Reads trading records out of parsed JSON and writes them back as compact JSON text. Reading goes
 * through json::read_record with one key table per record. The *_field_id functions turn a key
 * into its position in that table, and a switch for each record stores the value in the member at
 * that position, so each table and its switch must keep the same order. Writing skips the general
 * writer: a Buf appends straight into the string a json::Writer holds, after claim() has let the
 * writer place its separator, and ObjectOut emits members with keys built at compile time. The
 * file ends with status texts and a UTC timestamp formatter.
 */
#include "model/records_json.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include <date/date.h>
#include <fmt/format.h>

namespace quillmar {
namespace {

using json::ReadResult;

template <size_t N>
size_t field_index(const std::array<std::string_view, N>& keys, std::string_view key) {
  // A linear scan over at most 28 keys where the first equal key gives its position; for example,
  // "positionCode" in kPositionKeyKeys gives 1.
  for (size_t i = 0; i < N; ++i) {
    if (keys[i] == key) return i;
  }
  // An unknown key raises no error here; what it means is left to the callback that receives the
  // index.
  return json::kUnknownField;
}

// Reading keys, in declared member order.
constexpr std::array<std::string_view, 28> kOrderKeys = {
    "account",         "orderId",        "orderCode",      "version",       "clientOrderId", "actionCode",
    "legCount",        "type",           "instrument",     "status",        "finalStatus",   "side",
    "tif",             "legs",           "issueTime",      "transactionTime", "orderChainId", "quantity",
    "limitPrice",      "averagePrice",   "filledQuantity", "remainingQuantity", "rejectReason", "timeInForce",
    "instruments",     "createdTime",    "modifiedTime",   "lastFillTime"};

// Position i here must match case i of read_order_leg_field; growing the list means changing the
// array size too.
constexpr std::array<std::string_view, 8> kOrderLegKeys = {
    "instrument",     "positionEffect",    "price",       "legRatio", "quantity",
    "filledQuantity", "remainingQuantity", "averagePrice"};

// Case i of read_position_field reads key i; "positionKey" at 2 is a nested record read by
// read_position_key.
constexpr std::array<std::string_view, 14> kPositionKeys = {
    "uid",        "accountId", "positionKey",  "quantity",  "cost",       "costBasis", "openCost",
    "marginRate", "time",      "modifiedTime", "userLogin", "takeProfit", "stopLoss",  "symbol"};

// read_position_key's callback reads index 0 leniently and sends every other index to
// positionCode.
constexpr std::array<std::string_view, 2> kPositionKeyKeys = {"instrumentId", "positionCode"};

// additionalFields at 16 is read as a string map through json::read_opt_string_map.
constexpr std::array<std::string_view, 17> kInstrumentKeys = {
    "id",        "symbol",          "description",       "type",           "subtype", "currency",
    "currencyPrecision", "precision", "pipsSize",        "quantityIncrement", "quantityPrecision",
    "priceIncrement", "lotSize",    "multiplier",        "open",           "tradingHours", "additionalFields"};

// Every metric is an optional double, and metrics_member maps index i to the member for key i.
constexpr std::array<std::string_view, 12> kAccountMetricsKeys = {
    "availableFunds", "openPl",           "equity",       "initialMargin", "maintenanceMargin", "netLiquidation",
    "cashWithoutLoan", "stockBuyingPower", "settledFunds", "dayClosedPl",   "dayNetPl",          "dayOpenPl"};

// Lenient members never fail: a value of another kind leaves the member absent.
ReadResult<void> lenient_text(std::optional<std::string>& member, const Json& v) {
  // Whatever opt_text_from_json yields, a text or nothing, replaces the member's earlier value,
  // and the read reports success.
  member = json::opt_text_from_json(v);
  return {};
}

ReadResult<void> lenient_f64(std::optional<double>& member, const Json& v) {
  // The same rule for numbers, through opt_f64_from_json.
  member = json::opt_f64_from_json(v);
  return {};
}

ReadResult<void> free_value(std::optional<Json>& member, const Json& v) {
  // JSON null leaves the member absent; any other kind, an object or array included, is stored as
  // a copy.
  if (v.is_null()) {
    member.reset();
  } else {
    member = v;
  }
  return {};
}

ReadResult<std::optional<std::vector<OrderLeg>>> read_opt_legs(const Json& v) {
  // A null value means no legs, which differs from an empty array, since that gives an empty list.
  if (v.is_null()) return std::optional<std::vector<OrderLeg>>();
  // Each element is read as a full OrderLeg record, and an error from read_list is passed on as
  // this read's error.
  auto legs = json::read_list<OrderLeg>(v, [](const Json& e) { return read_order_leg(e); });
  if (!legs) return tl::unexpected<json::ReadError>(std::move(legs.error()));
  return std::optional<std::vector<OrderLeg>>(std::move(*legs));
}

ReadResult<void> read_order_field(Order& o, size_t index, const Json& v) {
  using json::assign;
  // Case numbers are positions in kOrderKeys. Members read with assign use the strict
  // json::read_opt_* readers and return the result assign gives. The lenient_text and lenient_f64
  // members always succeed.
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
    // Any index without a case is skipped with success.
    default: return {};
  }
}

ReadResult<void> read_order_leg_field(OrderLeg& l, size_t index, const Json& v) {
  using json::assign;
  // Every number in a leg is lenient, so only the two text members can fail.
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
    // read_position_key yields an optional, so a null positionKey reads as absent rather than
    // failing.
    case 2: return assign(p.position_key, read_position_key(v));
    case 3: return assign(p.quantity, json::read_opt_f64(v));
    case 4: return assign(p.cost, json::read_opt_f64(v));
    case 5: return assign(p.cost_basis, json::read_opt_f64(v));
    case 6: return assign(p.open_cost, json::read_opt_f64(v));
    case 7: return assign(p.margin_rate, json::read_opt_f64(v));
    case 8: return assign(p.time, json::read_opt_i64(v));
    case 9: return assign(p.modified_time, json::read_opt_i64(v));
    case 10: return assign(p.user_login, json::read_opt_text(v));
    // takeProfit and stopLoss keep whatever JSON value they hold (see free_value).
    case 11: return free_value(p.take_profit, v);
    case 12: return free_value(p.stop_loss, v);
    case 13: return assign(p.symbol, json::read_opt_text(v));
    default: return {};
  }
}

ReadResult<void> read_instrument_field(Instrument& i, size_t index, const Json& v) {
  using json::assign;
  switch (index) {
    // Only id is lenient here; the precisions are read as 32-bit integers and the increments as
    // doubles through the strict readers.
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

// Maps a key position to its member, so read_account_metrics needs no switch of its own; it
// returns nullptr for any index past 11.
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

// These are the public lookups of the key tables, passed to json::read_record as its key-to-index
// map.
size_t order_field_id(std::string_view key) { return field_index(kOrderKeys, key); }
size_t order_leg_field_id(std::string_view key) { return field_index(kOrderLegKeys, key); }
size_t position_field_id(std::string_view key) { return field_index(kPositionKeys, key); }
size_t position_key_field_id(std::string_view key) { return field_index(kPositionKeyKeys, key); }
size_t instrument_field_id(std::string_view key) { return field_index(kInstrumentKeys, key); }
size_t account_metrics_field_id(std::string_view key) { return field_index(kAccountMetricsKeys, key); }

// Starts from a default Order and fills only the members whose keys the callback is given. The
// record is returned only if read_record succeeded; otherwise its error is passed on.
json::ReadResult<Order> read_order(const Json& v) {
  Order o;
  auto r = json::read_record(v, "struct Order", kOrderKeys.size(), order_field_id,
                             [&](size_t index, const Json& value) { return read_order_field(o, index, value); });
  if (!r) return tl::unexpected<json::ReadError>(std::move(r.error()));
  return o;
}

// Every element must read as an Order for the list to succeed.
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

// JSON null gives an empty optional rather than a failure.
json::ReadResult<std::optional<PositionKey>> read_position_key(const Json& v) {
  if (v.is_null()) return std::optional<PositionKey>();
  PositionKey k;
  auto r = json::read_record(v, "struct PositionKey", kPositionKeyKeys.size(), position_key_field_id,
                             [&](size_t index, const Json& value) -> ReadResult<void> {
                               // Index 0 is instrumentId, and every other index goes to
                               // positionCode.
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

// Duplicate keys are refused at parse time by this option, and a parse failure is returned as the
// read's error before any member is read.
json::ReadResult<Instrument> read_instrument_text(std::string_view text) {
  auto parsed = json::parse(text, json::ParseOptions{.reject_duplicate_keys = true});
  if (!parsed) return tl::unexpected<json::ReadError>(std::move(parsed.error()));
  return read_instrument(*parsed);
}

json::ReadResult<std::optional<AccountMetrics>> read_account_metrics(const Json& v) {
  // JSON null gives no metrics rather than a failure.
  if (v.is_null()) return std::optional<AccountMetrics>();
  AccountMetrics m;
  auto r = json::read_record(v, "struct AccountMetrics", kAccountMetricsKeys.size(), account_metrics_field_id,
                             [&](size_t index, const Json& value) -> ReadResult<void> {
                               std::optional<double>* member = metrics_member(m, index);
                               // An index that names no metric is skipped with success.
                               if (member == nullptr) return {};
                               return json::assign(*member, json::read_opt_f64(value));
                             });
  if (!r) return tl::unexpected<json::ReadError>(std::move(r.error()));
  return std::optional<AccountMetrics>(std::move(m));
}

namespace {

// Records are written many times per second (every state update carries the whole snapshot), so
// they are appended through a raw cursor rather than one std::string call per token.
class Buf {
 public:
  // cur_ and end_ both start at the string's end, so the first room() call always grows it; bytes
  // already in the string are never touched.
  explicit Buf(std::string& s) : s_(s), cur_(s.data() + s.size()), end_(cur_) {}
  Buf(const Buf&) = delete;
  Buf& operator=(const Buf&) = delete;
  // Cuts the string back to what was written.
  ~Buf() { s_.resize(static_cast<size_t>(cur_ - s_.data())); }

  // A pointer with room for n more bytes; advance() says how far they were used.
  char* room(size_t n) {
    // When enough room is already reserved this costs one comparison; only a shortfall calls
    // grow().
    if (static_cast<size_t>(end_ - cur_) < n) grow(n);
    return cur_;
  }
  // The caller must pass a pointer inside the block that room() returned, just past the bytes it
  // wrote; nothing checks this.
  void advance(char* end) { cur_ = end; }

  void put(std::string_view text) {
    // room() may move the string's buffer, so p is taken from its return value and never from an
    // older pointer.
    char* p = room(text.size());
    std::memcpy(p, text.data(), text.size());
    cur_ = p + text.size();
  }
  void put(char c) {
    char* p = room(1);
    *p = c;
    cur_ = p + 1;
  }
  // For the rare values that take the general writer (escaped texts, free JSON values, floats
  // outside the plain range): it works on a std::string of its own.
  template <class F>
  void via_string(F&& write) {
    // scratch_ is reused across calls so its capacity carries over; the write function appends to
    // it, and the bytes are then copied at the cursor.
    scratch_.clear();
    write(scratch_);
    put(std::string_view(scratch_));
  }

 private:
  // The slow road stays out of line so that room() inlines everywhere. Growing zero-fills the
  // new room, so a Buf grows by what it has written so far: a single record costs about a
  // kilobyte, a long list at most its own size again.
  [[gnu::noinline]] void grow(size_t n) {
    // used - start_ is what this Buf has written. For example, with start_ 100, used 1100 and n
    // 10, the string grows to 1100 + max(1034, 1000) = 2134 bytes.
    const size_t used = static_cast<size_t>(cur_ - s_.data());
    s_.resize(used + std::max(n + kSlack, used - start_));
    // resize may reallocate, so both cursor pointers are rebuilt from the new data(), and pointers
    // that room() handed out earlier are no longer valid.
    cur_ = s_.data() + used;
    end_ = s_.data() + s_.size();
  }

  static constexpr size_t kSlack = 1024;
  std::string& s_;
  // s_ is declared before this member, so it records the string's size before anything is written;
  // grow() measures the written part from it.
  size_t start_ = s_.size();
  char* cur_;
  char* end_;
  std::string scratch_;
};

// A key as it appears in the output, built at compile time: `,"name":`, the first member of an
// object leaving out the comma.
template <size_t N>
struct JsonKey {
  // N counts the name's terminating zero, so N + 3 holds the comma, the two quotes, the colon and
  // the N - 1 name characters. For "price" (N = 6), ,"price": takes 9 chars.
  char text[N + 3]{};
  constexpr JsonKey(const char (&name)[N]) {
    text[0] = ',';
    text[1] = '"';
    // Copies the name without its terminating zero.
    for (size_t i = 0; i + 1 < N; ++i) text[i + 2] = name[i];
    text[N + 1] = '"';
    text[N + 2] = ':';
  }
  constexpr std::string_view with_comma() const { return {text, N + 3}; }
  // Skips the comma, so for "price" this gives "price": in 8 chars.
  constexpr std::string_view first() const { return {text + 1, N + 2}; }
};

// The form written for every absent optional member.
constexpr std::string_view kNull = "null";

// Bytes that a JSON string may hold as they are without a look at UTF-8.
constexpr std::array<bool, 256> kPlainByte = [] {
  std::array<bool, 256> plain{};
  // Only printable ASCII other than the quote and the backslash is plain. Any control byte, or any
  // byte of 0x80 and up, sends the whole text to json::append_string.
  for (size_t c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
  return plain;
}();

// Most texts are plain ASCII that needs no escape: those are copied whole.
void put(Buf& out, std::string_view v) {
  // One pass decides for the whole text: a single byte that needs care sends everything through
  // the general writer.
  for (char ch : v) {
    if (!kPlainByte[static_cast<unsigned char>(ch)]) {
      out.via_string([&](std::string& s) { json::append_string(s, v); });
      return;
    }
  }
  // A plain text needs only the two quotes around it, so v.size() + 2 bytes are reserved.
  char* p = out.room(v.size() + 2);
  *p++ = '"';
  std::memcpy(p, v.data(), v.size());
  p += v.size();
  *p++ = '"';
  out.advance(p);
}
void put(Buf& out, const std::string& v) { put(out, std::string_view(v)); }

// The float form of json::append_f64, with a quicker road for the common cases: zero, whole
// numbers below 2^53 (integer digits and ".0") and other values of the plain range (the shortest
// fixed form, which has the same digits). Everything else takes json::append_f64 itself.
void put(Buf& out, double v) {
  // Below 2^53 every whole number is an exact double and fits int64_t without loss.
  constexpr double kExactIntegers = 9007199254740992.0;  // 2^53
  const double mag = std::fabs(v);
  // Both zeros land here, and the sign bit keeps -0.0 apart from 0.0.
  if (mag == 0.0) {
    out.put(std::signbit(v) ? std::string_view("-0.0") : std::string_view("0.0"));
    return;
  }
  // NaN fails both comparisons, while infinities and huge values fail the upper one, so all of
  // them go to json::append_f64 at the end.
  if (mag >= 1e-5 && mag < kExactIntegers) {
    constexpr size_t kRoom = 48;
    char* p = out.room(kRoom);
    const double whole = std::trunc(v);
    // Whole values print as an integer plus ".0": 150.0 gives 150.0 and -3.0 gives -3.0.
    if (whole == v) {
      auto r = std::to_chars(p, p + kRoom, static_cast<int64_t>(whole));
      r.ptr[0] = '.';
      r.ptr[1] = '0';
      out.advance(r.ptr + 2);
      return;
    }
    if (mag < 1e11) {
      // Prices and quantities mostly have a few decimals. When the decimal m / 10^4 reads back as
      // v, it is the shortest form too: below 1e11 no two decimals of at most four places lie
      // within one rounding step of a double.
      const double scaled = std::round(mag * 1e4);
      const auto m = static_cast<int64_t>(scaled);
      // Take v = -12.25: mag is 12.25, scaled and m are both 122500, and 122500 / 1e4 reads back
      // as 12.25, so this form is written.
      if (scaled / 1e4 == mag) {
        // The sign is written by hand because m holds the magnitude, which is why the integer part
        // gets kRoom - 1 bytes.
        if (v < 0) *p++ = '-';
        auto r = std::to_chars(p, p + kRoom - 1, m / 10000);
        char* q = r.ptr;
        *q++ = '.';
        // Digits come from the first decimal place down, and the loop stops once the rest is zero,
        // so trailing zeros are dropped: 2500 gives 2 and then 5, and -12.25 prints as -12.25.
        // frac is never zero on entry, because a whole v returned earlier.
        int64_t frac = m % 10000;
        for (int64_t unit = 1000; frac != 0; unit /= 10) {
          *q++ = static_cast<char>('0' + frac / unit);
          frac %= unit;
        }
        out.advance(q);
        return;
      }
    }
    // This is the shortest fixed form. If it does not fit in kRoom the cursor stays put and the
    // general writer below takes over.
    auto r = std::to_chars(p, p + kRoom, v, std::chars_format::fixed);
    if (r.ec == std::errc()) {
      out.advance(r.ptr);
      return;
    }
  }
  out.via_string([&](std::string& s) { json::append_f64(s, v); });
}
void put(Buf& out, int64_t v) {
  // 24 bytes covers the 20 characters of the longest int64_t, sign included.
  char* p = out.room(24);
  out.advance(std::to_chars(p, p + 24, v).ptr);
}
void put(Buf& out, int32_t v) { put(out, static_cast<int64_t>(v)); }
void put(Buf& out, bool v) { out.put(v ? std::string_view("true") : std::string_view("false")); }
void put(Buf& out, const Json& v) {
  out.via_string([&](std::string& s) { json::append_value(s, v); });
}
template <class T>
void put(Buf& out, const std::optional<T>& v) {
  // An absent value is written as null, and a present one with the overload for its type.
  if (v) {
    put(out, *v);
  } else {
    out.put(kNull);
  }
}

// Writes one JSON object member by member, in call order.
class ObjectOut {
 public:
  // The opening brace is written at once, but nothing closes the object on destruction, so close()
  // must be called.
  explicit ObjectOut(Buf& out) : out_(out) { out_.put('{'); }

  template <JsonKey K, class T>
  ObjectOut& field(const T& v) {
    key<K>();
    put(out_, v);
    return *this;
  }
  // The key only; the caller writes the value.
  template <JsonKey K>
  Buf& key() {
    // Only the first member leaves out the leading comma, so members written after a key() call
    // still get theirs.
    out_.put(first_ ? K.first() : K.with_comma());
    first_ = false;
    return out_;
  }
  void close() { out_.put('}'); }

 private:
  Buf& out_;
  bool first_ = true;
};

template <class T, class F>
void put_array(Buf& out, const std::vector<T>& items, F&& put_one) {
  // Elements are separated by commas with none after the last one, and an empty vector gives [].
  out.put('[');
  bool first = true;
  for (const auto& item : items) {
    if (!first) out.put(',');
    first = false;
    put_one(out, item);
  }
  out.put(']');
}

void append_order_leg(Buf& out, const OrderLeg& l) {
  ObjectOut(out)
      .field<"instrument">(l.instrument)
      .field<"positionEffect">(l.position_effect)
      .field<"price">(l.price)
      .field<"legRatio">(l.leg_ratio)
      .field<"quantity">(l.quantity)
      .field<"filledQuantity">(l.filled_quantity)
      .field<"remainingQuantity">(l.remaining_quantity)
      .field<"averagePrice">(l.average_price)
      .close();
}

void append_order(Buf& out, const Order& o) {
  ObjectOut obj(out);
  obj.field<"account">(o.account)
      .field<"orderId">(o.order_id)
      .field<"orderCode">(o.order_code)
      .field<"version">(o.version)
      .field<"clientOrderId">(o.client_order_id)
      .field<"actionCode">(o.action_code)
      .field<"legCount">(o.leg_count)
      .field<"type">(o.order_type)
      .field<"instrument">(o.instrument)
      .field<"status">(o.status)
      .field<"finalStatus">(o.final_status)
      .field<"side">(o.side)
      .field<"tif">(o.tif);
  // legs is an optional list with its own element writer, so the key is written alone and the
  // value by hand. An absent list gives null, and an empty one gives [].
  Buf& legs = obj.key<"legs">();
  if (o.legs) {
    put_array(legs, *o.legs, append_order_leg);
  } else {
    legs.put(kNull);
  }
  obj.field<"issueTime">(o.issue_time)
      .field<"transactionTime">(o.transaction_time)
      .field<"orderChainId">(o.order_chain_id)
      .field<"quantity">(o.quantity)
      .field<"limitPrice">(o.limit_price)
      .field<"averagePrice">(o.average_price)
      .field<"filledQuantity">(o.filled_quantity)
      .field<"remainingQuantity">(o.remaining_quantity)
      .field<"rejectReason">(o.reject_reason)
      .field<"timeInForce">(o.time_in_force)
      .close();
}

void append_position_key(Buf& out, const PositionKey& k) {
  ObjectOut(out).field<"instrumentId">(k.instrument_id).field<"positionCode">(k.position_code).close();
}

void append_position(Buf& out, const Position& p) {
  ObjectOut obj(out);
  obj.field<"uid">(p.uid).field<"accountId">(p.account_id);
  // positionKey is written as a nested object, or as null when absent.
  Buf& key = obj.key<"positionKey">();
  if (p.position_key) {
    append_position_key(key, *p.position_key);
  } else {
    key.put(kNull);
  }
  obj.field<"quantity">(p.quantity)
      .field<"cost">(p.cost)
      .field<"costBasis">(p.cost_basis)
      .field<"openCost">(p.open_cost)
      .field<"marginRate">(p.margin_rate)
      .field<"time">(p.time)
      .field<"modifiedTime">(p.modified_time)
      .field<"userLogin">(p.user_login)
      .field<"takeProfit">(p.take_profit)
      .field<"stopLoss">(p.stop_loss)
      .field<"symbol">(p.symbol)
      .close();
}

void append_instrument(Buf& out, const Instrument& i) {
  ObjectOut obj(out);
  obj.field<"id">(i.id)
      .field<"symbol">(i.symbol)
      .field<"description">(i.description)
      .field<"type">(i.instrument_type)
      .field<"subtype">(i.subtype)
      .field<"currency">(i.currency)
      .field<"currencyPrecision">(i.currency_precision)
      .field<"precision">(i.precision)
      .field<"pipsSize">(i.pips_size)
      .field<"quantityIncrement">(i.quantity_increment)
      .field<"quantityPrecision">(i.quantity_precision)
      .field<"priceIncrement">(i.price_increment)
      .field<"lotSize">(i.lot_size)
      .field<"multiplier">(i.multiplier)
      .field<"open">(i.open)
      .field<"tradingHours">(i.trading_hours);
  Buf& fields = obj.key<"additionalFields">();
  // additionalFields becomes a JSON object whose keys and values are written with put, in the
  // order the map iterates them; an absent map gives null.
  if (i.additional_fields) {
    fields.put('{');
    bool first = true;
    for (const auto& [k, v] : *i.additional_fields) {
      if (!first) fields.put(',');
      first = false;
      put(fields, k);
      fields.put(':');
      put(fields, v);
    }
    fields.put('}');
  } else {
    fields.put(kNull);
  }
  obj.close();
}

void append_account_metrics(Buf& out, const AccountMetrics& m) {
  ObjectOut(out)
      .field<"availableFunds">(m.available_funds)
      .field<"openPl">(m.open_pl)
      .field<"equity">(m.equity)
      .field<"initialMargin">(m.initial_margin)
      .field<"maintenanceMargin">(m.maintenance_margin)
      .field<"netLiquidation">(m.net_liquidation)
      .field<"cashWithoutLoan">(m.cash_without_loan)
      .field<"stockBuyingPower">(m.stock_buying_power)
      .field<"settledFunds">(m.settled_funds)
      .field<"dayClosedPl">(m.day_closed_pl)
      .field<"dayNetPl">(m.day_net_pl)
      .field<"dayOpenPl">(m.day_open_pl)
      .close();
}

void append_price_quote(Buf& out, const PriceQuote& q) {
  ObjectOut(out)
      .field<"symbol">(q.symbol)
      .field<"bid">(q.bid)
      .field<"ask">(q.ask)
      .field<"last">(q.last)
      .field<"timestamp">(q.timestamp)
      .field<"volume">(q.volume)
      .close();
}

void append_account(Buf& out, const Account& a) {
  ObjectOut obj(out);
  obj.field<"id">(a.id).field<"accountCode">(a.account_code).field<"paperMoney">(a.paper_money);
  obj.field<"cashType">(a.cash_type);
  Buf& types = obj.key<"tradeAssetTypes">();
  // tradeAssetTypes is an array of JSON strings, or null when absent.
  if (a.trade_asset_types) {
    put_array(types, *a.trade_asset_types, [](Buf& b, const std::string& t) { put(b, t); });
  } else {
    types.put(kNull);
  }
  obj.field<"currency">(a.currency).close();
}

void append_short_locate_quote(Buf& out, const ShortLocateQuote& q) {
  ObjectOut(out)
      .field<"availableQuantity">(q.available_quantity)
      .field<"ratePerShare">(q.rate_per_share)
      .field<"totalCost">(q.total_cost)
      .field<"expiresAt">(q.expires_at)
      .close();
}

void append_short_locate_request(Buf& out, const ShortLocateRequest& r) {
  ObjectOut obj(out);
  obj.field<"id">(r.id)
      .field<"symbol">(r.symbol)
      .field<"requestedQuantity">(r.requested_quantity)
      .field<"destination">(r.destination)
      .field<"status">(short_locate_status_text(r.status));
  Buf& quote = obj.key<"quote">();
  // The status goes out as its upper-case text from short_locate_status_text, and the quote as a
  // nested object or null.
  if (r.quote) {
    append_short_locate_quote(quote, *r.quote);
  } else {
    quote.put(kNull);
  }
  obj.field<"createdAt">(r.created_at).close();
}

// Lets the writer place its comma before a record that is then appended directly.
std::string& claim(json::Writer& w) {
  w.raw(std::string_view());
  // The Buf built on this string appends after what the writer already holds and trims its slack
  // in its destructor, which must run before the writer writes again.
  return w.out();
}

template <class T>
void append_to(std::string& out, const T& record, void (*append)(Buf&, const T&)) {
  // buf lives only inside this call, so the string is cut back to what was written before control
  // returns to the caller.
  Buf buf(out);
  append(buf, record);
}

}  // namespace

// Each writer pairs a record with its append function; the std::string overloads append to a plain
// string with no separator placed.
void write_order_leg_json(const OrderLeg& leg, json::Writer& w) { append_to(claim(w), leg, append_order_leg); }
void write_order_json(const Order& order, json::Writer& w) { append_to(claim(w), order, append_order); }
void write_order_json(const Order& order, std::string& out) { append_to(out, order, append_order); }
void write_position_key_json(const PositionKey& k, json::Writer& w) { append_to(claim(w), k, append_position_key); }
void write_position_json(const Position& p, json::Writer& w) { append_to(claim(w), p, append_position); }
void write_instrument_json(const Instrument& i, json::Writer& w) { append_to(claim(w), i, append_instrument); }
void write_account_metrics_json(const AccountMetrics& m, json::Writer& w) {
  append_to(claim(w), m, append_account_metrics);
}
void write_price_quote_json(const PriceQuote& q, json::Writer& w) { append_to(claim(w), q, append_price_quote); }
void write_account_json(const Account& a, json::Writer& w) { append_to(claim(w), a, append_account); }
void write_account_json(const Account& a, std::string& out) { append_to(out, a, append_account); }
void write_short_locate_quote_json(const ShortLocateQuote& q, json::Writer& w) {
  append_to(claim(w), q, append_short_locate_quote);
}
void write_short_locate_request_json(const ShortLocateRequest& r, json::Writer& w) {
  append_to(claim(w), r, append_short_locate_request);
}
void write_short_locate_request_json(const ShortLocateRequest& r, std::string& out) {
  append_to(out, r, append_short_locate_request);
}

void write_account_list_json(const std::vector<Account>& accounts, json::Writer& w) {
  // One Buf covers the whole list, so room grows in steps shared by all records and is trimmed
  // when buf goes out of scope at the end of the function.
  Buf buf(claim(w));
  put_array(buf, accounts, append_account);
}
void write_order_list_json(const std::vector<Order>& orders, json::Writer& w) {
  Buf buf(claim(w));
  put_array(buf, orders, append_order);
}
void write_position_list_json(const std::vector<Position>& positions, json::Writer& w) {
  Buf buf(claim(w));
  put_array(buf, positions, append_position);
}
void write_instrument_list_json(const std::vector<Instrument>& instruments, json::Writer& w) {
  Buf buf(claim(w));
  put_array(buf, instruments, append_instrument);
}
void write_price_map_json(const std::unordered_map<std::string, PriceQuote>& prices, json::Writer& w) {
  Buf buf(claim(w));
  // Prices form a JSON object keyed by symbol, in the unordered_map's iteration order, which is
  // unspecified.
  buf.put('{');
  bool first = true;
  for (const auto& [symbol, quote] : prices) {
    if (!first) buf.put(',');
    first = false;
    put(buf, symbol);
    buf.put(':');
    append_price_quote(buf, quote);
  }
  buf.put('}');
}
void write_short_locate_request_list_json(const std::vector<ShortLocateRequest>& requests, json::Writer& w) {
  Buf buf(claim(w));
  put_array(buf, requests, append_short_locate_request);
}

std::string_view short_locate_status_text(ShortLocateStatus s) {
  switch (s) {
    // Upper-case texts, as written into the JSON output.
    case ShortLocateStatus::Pending: return "PENDING";
    case ShortLocateStatus::Quoted: return "QUOTED";
    case ShortLocateStatus::Accepted: return "ACCEPTED";
    case ShortLocateStatus::Declined: return "DECLINED";
    case ShortLocateStatus::Expired: return "EXPIRED";
    case ShortLocateStatus::Failed: return "FAILED";
  }
  // A value outside the listed enumerators falls out of the switch and is given as PENDING.
  return "PENDING";
}

std::string_view short_locate_status_name(ShortLocateStatus s) {
  switch (s) {
    // Variant names in mixed case, unlike the upper-case texts above.
    case ShortLocateStatus::Pending: return "Pending";
    case ShortLocateStatus::Quoted: return "Quoted";
    case ShortLocateStatus::Accepted: return "Accepted";
    case ShortLocateStatus::Declined: return "Declined";
    case ShortLocateStatus::Expired: return "Expired";
    case ShortLocateStatus::Failed: return "Failed";
  }
  // The same fallback as above for a value outside the enumerators.
  return "Pending";
}

std::string format_utc_timestamp(int64_t epoch_ms) {
  // Division truncates toward zero. For -1500 ms, secs is -1 and rest is -500, so a negative input
  // with a millisecond part returns an empty text, while -2000 gives rest 0 and goes on.
  // Milliseconds are dropped from the result.
  const int64_t secs = epoch_ms / 1000;
  const int64_t rest = epoch_ms - secs * 1000;
  if (rest < 0) return {};
  // Floor division: an instant before the epoch belongs to the day that began before it.
  int64_t day = secs / 86400;
  int64_t sec_of_day = secs - day * 86400;
  // For example, secs -1 gives day 0 and sec_of_day -1, which become day -1 and 86399 and format
  // as 1969-12-31T23:59:59Z.
  if (sec_of_day < 0) {
    --day;
    sec_of_day += 86400;
  }
  // Only years 0 to 9999 have the four-digit form; the check on the day number also keeps
  // extreme inputs away from the calendar arithmetic.
  constexpr int64_t kFirstDay = date::sys_days(date::year{0} / 1 / 1).time_since_epoch().count();
  constexpr int64_t kLastDay = date::sys_days(date::year{9999} / 12 / 31).time_since_epoch().count();
  // A day outside years 0 to 9999 gives an empty text, as does the negative-millisecond case
  // above.
  if (day < kFirstDay || day > kLastDay) return {};
  // For example, 86400000 ms gives day 1, which date converts to 1970-01-02, formatted as
  // 1970-01-02T00:00:00Z.
  const date::year_month_day ymd{date::sys_days{date::days{day}}};
  const auto hour = sec_of_day / 3600;
  const auto minute = sec_of_day % 3600 / 60;
  const auto second = sec_of_day % 60;
  // Every field is zero-padded, so year 0 prints as 0000.
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hour, minute, second);
}

}  // namespace quillmar
