/*
 * Formats model records and scalars as diagnostic text, and prepares free text for single log
 * lines. Strings are quoted and escaped. Doubles reuse the JSON float form except for NaN and
 * infinities. Records go through RecordForm field by field, while depth venues and levels print as
 * parenthesised tuples. clip_for_line first cuts text to a number of UTF-8 characters with clip,
 * then escapes control bytes with escape_control, so the result stays on one line.
 */
#include "model/debug_format.hpp"

#include <charconv>
#include <cmath>

#include "json/writer.hpp"
#include "model/records_json.hpp"
#include "util/utf8.hpp"

namespace quillmar::debug {
namespace {

void append_unicode_escape(std::string& out, unsigned char c) {
  char buf[8];
  auto r = std::to_chars(buf, buf + sizeof buf, static_cast<unsigned>(c), 16);
  out += "\\u{";
  out.append(buf, static_cast<size_t>(r.ptr - buf));
  out += '}';
}

}  // namespace

// Bytes at or above 0x80 are copied unchanged, so multi-byte UTF-8 passes through whole; only the
// quote, the backslash and control bytes are escaped.
void append(std::string& out, std::string_view s) {
  out += '"';
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      // NUL gets the short form "\0" ahead of the generic control-byte case.
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          append_unicode_escape(out, c);
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

// NaN and infinities are handled here because append_finite_f64 takes only finite values; finite
// values get the shared JSON form, so 3.0 prints "3.0".
void append(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  if (std::isinf(v)) {
    out += v < 0 ? "-inf" : "inf";
    return;
  }
  json::append_finite_f64(out, v);
}

void append(std::string& out, int64_t v) {
  char buf[24];
  // 24 bytes hold any int64 in decimal: at most 19 digits plus a sign.
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<size_t>(r.ptr - buf));
}

void append(std::string& out, int32_t v) { append(out, static_cast<int64_t>(v)); }

void append(std::string& out, uint64_t v) {
  // A uint64 needs at most 20 decimal digits.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<size_t>(r.ptr - buf));
}

void append(std::string& out, bool v) { out += v ? "true" : "false"; }

void append(std::string& out, const nlohmann::json& v) { json::append_value(out, v); }

// Each record overload lists its fields in a fixed order; a member added to the record shows up in
// this text only once a field call for it is added here.
void append(std::string& out, const OrderLeg& v) {
  RecordForm(out, "OrderLeg")
      .field("instrument", v.instrument)
      .field("position_effect", v.position_effect)
      .field("price", v.price)
      .field("leg_ratio", v.leg_ratio)
      .field("quantity", v.quantity)
      .field("filled_quantity", v.filled_quantity)
      .field("remaining_quantity", v.remaining_quantity)
      .field("average_price", v.average_price)
      .end();
}

void append(std::string& out, const Order& v) {
  RecordForm(out, "Order")
      .field("account", v.account)
      .field("order_id", v.order_id)
      .field("order_code", v.order_code)
      .field("version", v.version)
      .field("client_order_id", v.client_order_id)
      .field("action_code", v.action_code)
      .field("leg_count", v.leg_count)
      .field("order_type", v.order_type)
      .field("instrument", v.instrument)
      .field("status", v.status)
      .field("final_status", v.final_status)
      .field("side", v.side)
      .field("tif", v.tif)
      .field("legs", v.legs)
      .field("issue_time", v.issue_time)
      .field("transaction_time", v.transaction_time)
      .field("order_chain_id", v.order_chain_id)
      .field("quantity", v.quantity)
      .field("limit_price", v.limit_price)
      .field("average_price", v.average_price)
      .field("filled_quantity", v.filled_quantity)
      .field("remaining_quantity", v.remaining_quantity)
      .field("reject_reason", v.reject_reason)
      .field("time_in_force", v.time_in_force)
      .field("instruments", v.instruments)
      .field("created_time", v.created_time)
      .field("modified_time", v.modified_time)
      .field("last_fill_time", v.last_fill_time)
      .end();
}

void append(std::string& out, const PositionKey& v) {
  RecordForm(out, "PositionKey").field("instrument_id", v.instrument_id).field("position_code", v.position_code).end();
}

void append(std::string& out, const Position& v) {
  RecordForm(out, "Position")
      .field("uid", v.uid)
      .field("account_id", v.account_id)
      .field("position_key", v.position_key)
      .field("quantity", v.quantity)
      .field("cost", v.cost)
      .field("cost_basis", v.cost_basis)
      .field("open_cost", v.open_cost)
      .field("margin_rate", v.margin_rate)
      .field("time", v.time)
      .field("modified_time", v.modified_time)
      .field("user_login", v.user_login)
      .field("take_profit", v.take_profit)
      .field("stop_loss", v.stop_loss)
      .field("symbol", v.symbol)
      .end();
}

void append(std::string& out, const Instrument& v) {
  RecordForm(out, "Instrument")
      .field("id", v.id)
      .field("symbol", v.symbol)
      .field("description", v.description)
      .field("instrument_type", v.instrument_type)
      .field("subtype", v.subtype)
      .field("currency", v.currency)
      .field("currency_precision", v.currency_precision)
      .field("precision", v.precision)
      .field("pips_size", v.pips_size)
      .field("quantity_increment", v.quantity_increment)
      .field("quantity_precision", v.quantity_precision)
      .field("price_increment", v.price_increment)
      .field("lot_size", v.lot_size)
      .field("multiplier", v.multiplier)
      .field("open", v.open)
      .field("trading_hours", v.trading_hours)
      .field("additional_fields", v.additional_fields)
      .end();
}

void append(std::string& out, const AccountMetrics& v) {
  RecordForm(out, "AccountMetrics")
      .field("available_funds", v.available_funds)
      .field("open_pl", v.open_pl)
      .field("equity", v.equity)
      .field("initial_margin", v.initial_margin)
      .field("maintenance_margin", v.maintenance_margin)
      .field("net_liquidation", v.net_liquidation)
      .field("cash_without_loan", v.cash_without_loan)
      .field("stock_buying_power", v.stock_buying_power)
      .field("settled_funds", v.settled_funds)
      .field("day_closed_pl", v.day_closed_pl)
      .field("day_net_pl", v.day_net_pl)
      .field("day_open_pl", v.day_open_pl)
      .end();
}

void append(std::string& out, const Account& v) {
  RecordForm(out, "Account")
      .field("id", v.id)
      .field("account_code", v.account_code)
      .field("paper_money", v.paper_money)
      .field("cash_type", v.cash_type)
      .field("trade_asset_types", v.trade_asset_types)
      .field("currency", v.currency)
      .end();
}

void append(std::string& out, const PriceQuote& v) {
  RecordForm(out, "PriceQuote")
      .field("symbol", v.symbol)
      .field("bid", v.bid)
      .field("ask", v.ask)
      .field("last", v.last)
      .field("timestamp", v.timestamp)
      .field("volume", v.volume)
      .end();
}

void append(std::string& out, const ShortLocateQuote& v) {
  RecordForm(out, "ShortLocateQuote")
      .field("available_quantity", v.available_quantity)
      .field("rate_per_share", v.rate_per_share)
      .field("total_cost", v.total_cost)
      .field("expires_at", v.expires_at)
      .end();
}

void append(std::string& out, const ShortLocateRequest& v) {
  RecordForm(out, "ShortLocateRequest")
      .field("id", v.id)
      .field("symbol", v.symbol)
      .field("requested_quantity", v.requested_quantity)
      .field("destination", v.destination)
      .field("status", v.status)
      .field("quote", v.quote)
      .field("created_at", v.created_at)
      .end();
}

// The status prints as the bare name from short_locate_status_name, without quotes.
void append(std::string& out, ShortLocateStatus v) { out += short_locate_status_name(v); }

// A venue prints as a tuple of quoted exchange and size, e.g. ("X", 200).
void append(std::string& out, const DepthVenue& v) {
  out += '(';
  append(out, v.exchange);
  out += ", ";
  append(out, v.size);
  out += ')';
}

// A level prints as (price, size, venues), the price in the float form above, e.g. 10.5 gives
// "10.5".
void append(std::string& out, const DepthLevel& v) {
  out += '(';
  append(out, v.price);
  out += ", ";
  append(out, v.size);
  out += ", ";
  append(out, v.venues);
  out += ')';
}

std::string escape_control(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      append_unicode_escape(out, c);
    } else {
      out += ch;
    }
  }
  return out;
}

// Counts characters, not bytes: each step advances by the decoded length, or by one byte when
// decode returns 0, so a stray byte counts as one character. "héllo" with max 2 gives "hé", three
// bytes; max 0 gives an empty view. The result points into s.
std::string_view clip(std::string_view s, size_t max_chars) {
  size_t i = 0;
  for (size_t chars = 0; i < s.size() && chars < max_chars; ++chars) {
    char32_t cp = 0;
    const size_t len = utf8::decode(s, i, cp);
    i += len == 0 ? 1 : len;
  }
  return s.substr(0, i);
}

// Clipping runs before escaping, so the limit counts source characters; escapes can make the
// result longer than max_chars.
std::string clip_for_line(std::string_view s, size_t max_chars) { return escape_control(clip(s, max_chars)); }

}  // namespace quillmar::debug
