/*
 * Converts what TWS sends into our records, and checks user input against TWS's words. Each
 * function works on its arguments alone and keeps no state. Unknown codes are handled case by
 * case: order types and statuses pass through unchanged, a time in force falls back to DAY, a
 * security type becomes Other("..."), and an action other than exactly BUY becomes SELL. The
 * parsers for input return nullopt rather than an error, which leaves the wording of the failure
 * to the caller.
 */
#include "ibkr/mappings.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "tws/wire.hpp"
#include "util/ascii.hpp"

namespace quillmar::ibkr {

// The symbol is neither trimmed nor upper-cased, and the contract always routes to SMART in USD.
tws::StockContract stock_contract(std::string_view symbol) { return {std::string(symbol), "SMART", "USD"}; }

// Comparisons are case-sensitive, so "submitted" passes through unchanged.
std::string map_ibkr_status(std::string_view status) {
  if (status == "ApiPending" || status == "PendingSubmit" || status == "PreSubmitted") return "PENDING";
  if (status == "Submitted") return "WORKING";
  if (status == "Filled") return "FILLED";
  if (status == "Cancelled" || status == "ApiCancelled") return "CANCELLED";
  if (status == "Inactive") return "REJECTED";
  return std::string(status);
}

// Both id and account_code hold the raw code, and the currency is always USD. paper_money is a
// case-sensitive prefix test: "DU123" is true, while "du123" and "D" are false.
Account account_from_ibkr(std::string_view code) {
  Account a;
  a.id = std::string(code);
  a.account_code = std::string(code);
  a.paper_money = code.size() >= PAPER_ACCOUNT_PREFIX.size() && code.substr(0, PAPER_ACCOUNT_PREFIX.size()) == PAPER_ACCOUNT_PREFIX;
  a.currency = "USD";
  return a;
}

namespace {

// An exact match is required; any other type text, such as "TRAIL", passes through as sent.
std::string order_type_name(std::string_view tws_type) {
  if (tws_type == "MKT") return "MARKET";
  if (tws_type == "LMT") return "LIMIT";
  if (tws_type == "STP") return "STOP";
  if (tws_type == "STP LMT") return "STOP_LIMIT";
  return std::string(tws_type);
}

// Any other value, including an empty one, becomes DAY. GTD is kept when read here, although
// `order_tif` does not accept it for placing.
std::string tif_name(std::string_view tif) {
  if (tif == "GTC" || tif == "IOC" || tif == "GTD") return std::string(tif);
  return "DAY";
}

}  // namespace

// The chain id is the order id. The status message's text is preferred over the open order's own
// status.
Order order_from_ibkr(const tws::OpenOrder& order, const std::optional<tws::OrderStatus>& status) {
  Order o;
  o.account = order.account;
  o.order_id = fmt::to_string(order.order_id);
  o.order_chain_id = o.order_id;
  o.order_type = order_type_name(order.order_type);
  o.instrument = order.contract.symbol;
  o.status = map_ibkr_status(status ? std::string_view(status->status) : std::string_view(order.status));
  o.side = order.action == "BUY" ? "BUY" : "SELL";
  o.tif = tif_name(order.tif);
  o.time_in_force = o.tif;
  o.quantity = order.total_quantity;
  // TWS sends a limit price of 0 with orders that have none (market and stop orders).
  if (order.limit_price && *order.limit_price != 0) o.limit_price = order.limit_price;
  // Without a status, the filled and remaining quantities stay unset. The average price is set
  // only when above 0, so 0 means no fill yet.
  if (status) {
    o.filled_quantity = status->filled;
    o.remaining_quantity = status->remaining;
    if (status->avg_fill_price > 0) o.average_price = status->avg_fill_price;
  }
  return o;
}

// Quantity keeps its sign, but cost uses the absolute size: -100 at an average of 2.5 gives
// quantity -100 and cost 250. For account "A1" and con_id 42, the uid is "A1-42".
Position position_from_ibkr(const tws::PositionRow& row) {
  Position p;
  std::string con_id = fmt::to_string(row.contract.con_id);
  p.uid = row.account + "-" + con_id;
  p.account_id = row.account;
  p.position_key = PositionKey{con_id, row.contract.symbol};
  p.symbol = row.contract.symbol;
  p.quantity = row.position;
  p.cost = std::fabs(row.position) * row.avg_cost;
  p.cost_basis = row.avg_cost;
  return p;
}

// A linear search with case-sensitive codes. "XYZ" gives Other("XYZ"), and an empty code gives
// Other("").
std::string security_kind_name(std::string_view code) {
  struct Kind {
    std::string_view code;
    std::string_view name;
  };
  static constexpr Kind kKinds[] = {
      {"STK", "Stock"},   {"OPT", "Option"},       {"FUT", "Future"},     {"IND", "Index"},
      {"FOP", "FuturesOption"}, {"CASH", "ForexPair"}, {"BAG", "Spread"}, {"WAR", "Warrant"},
      {"BOND", "Bond"},   {"CMDTY", "Commodity"},  {"NEWS", "News"},      {"FUND", "MutualFund"},
      {"CRYPTO", "Crypto"}, {"CFD", "CFD"},
  };
  for (const auto& k : kKinds) {
    if (k.code == code) return std::string(k.name);
  }
  return fmt::format("Other(\"{}\")", code);
}

// Description and exchange stay unset when TWS sends them empty.
SymbolSearchHit symbol_hit(const tws::ContractDescription& description) {
  SymbolSearchHit hit;
  hit.id = fmt::to_string(description.contract.con_id);
  hit.name = description.contract.symbol;
  if (!description.description.empty()) hit.description = description.description;
  hit.type = security_kind_name(description.contract.sec_type);
  if (!description.contract.exchange.empty()) hit.exchange = description.contract.exchange;
  return hit;
}

// The description falls back to long_name when empty. The increment is set only for a positive
// tick, and the multiplier only when it parses to a finite number.
Instrument instrument_from_details(const tws::ContractDetails& details) {
  Instrument i;
  i.id = fmt::to_string(details.contract.con_id);
  i.symbol = details.contract.symbol;
  i.description = details.description.empty() ? details.long_name : details.description;
  i.instrument_type = security_kind_name(details.contract.sec_type);
  i.currency = details.contract.currency;
  if (details.min_tick > 0) i.price_increment = details.min_tick;
  if (auto m = tws::parse_double(details.contract.multiplier); m && std::isfinite(*m)) i.multiplier = *m;
  // The text is split on ';', empty segments are dropped, and the rest are joined with "; ".
  // "A;;B;" gives "A; B". An empty text leaves trading_hours unset.
  std::string hours;
  std::string_view rest = details.trading_hours;
  while (!rest.empty()) {
    size_t end = rest.find(';');
    std::string_view entry = rest.substr(0, end);
    if (!entry.empty()) {
      if (!hours.empty()) hours += "; ";
      hours.append(entry);
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  if (!hours.empty()) i.trading_hours = std::move(hours);
  return i;
}

// Returns the upper-case form, so "buy" gives "BUY" and "short" gives nullopt.
std::optional<std::string> order_action(std::string_view side) {
  if (ascii::iequals(side, "BUY")) return std::string("BUY");
  if (ascii::iequals(side, "SELL")) return std::string("SELL");
  return std::nullopt;
}

// Only these three are accepted, so GTD is rejected.
std::optional<std::string> order_tif(std::string_view time_in_force) {
  for (std::string_view t : {"DAY", "GTC", "IOC"}) {
    if (ascii::iequals(time_in_force, t)) return std::string(t);
  }
  return std::nullopt;
}

// One leading sign is allowed, then digits only; "+" alone and "" give nullopt. Leading zeros are
// stripped before the 10-digit cap, so "0000000000042" passes. The cap keeps `parse_int64` far
// from overflow. The range check then rejects "2147483648" and accepts "-2147483648"; "-0" gives
// 0.
std::optional<int32_t> parse_order_id(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  if (digits.size() > 10) return std::nullopt;
  auto magnitude = tws::parse_int64(digits);
  if (!magnitude) return std::nullopt;
  int64_t value = negative ? -*magnitude : *magnitude;
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) return std::nullopt;
  return static_cast<int32_t>(value);
}

// Finds the first "reason:" in any letter case and trims only spaces and tabs. "Rejected - Reason:
// no funds " gives "no funds". If the first match has nothing after it, the result is nullopt even
// when a later "reason:" exists.
std::optional<std::string> notice_reason(std::string_view text) {
  constexpr std::string_view kReason = "reason:";
  for (size_t i = 0; i + kReason.size() <= text.size(); ++i) {
    if (ascii::iequals(text.substr(i, kReason.size()), kReason)) {
      std::string_view r = text.substr(i + kReason.size());
      while (!r.empty() && (r.front() == ' ' || r.front() == '\t')) r.remove_prefix(1);
      while (!r.empty() && (r.back() == ' ' || r.back() == '\t')) r.remove_suffix(1);
      if (r.empty()) return std::nullopt;
      return std::string(r);
    }
  }
  return std::nullopt;
}

// The matches are case-sensitive. Each hint begins with a space and a dash so it can be appended
// straight after the error text. The empty result leaves the connect message ending at the error
// itself.
std::string connect_hint(std::string_view error_text) {
  auto has = [&](std::string_view s) { return error_text.find(s) != std::string_view::npos; };
  if (has("fill whole buffer") || has("connection reset")) {
    return " \u2014 TWS/Gateway may have rejected the connection (duplicate client_id, or handshake failed). Check that "
           "TWS is running and API connections are enabled.";
  }
  if (has("Connection refused") || has("No connection")) {
    return " \u2014 is TWS/Gateway running and accepting API connections?";
  }
  return {};
}

}  // namespace quillmar::ibkr
