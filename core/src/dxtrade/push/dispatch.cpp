/*
 * Turns one decoded push envelope into a typed PushMessage. dispatch_push_message picks a reader
 * by the envelope's type. A type it does not know, or a body its reader refuses, comes back as
 * msg::Unhandled carrying the type and body. Orders get missing fields filled from other fields,
 * and prices are converted into PriceQuote records. Short-locate orders and updates are mapped
 * onto ShortLocateRequest, with the current time as the fallback creation time. Trade-log
 * rejections are both logged and returned.
 */
#include "dxtrade/push/dispatch.hpp"

#include <chrono>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "config/diag.hpp"
#include "dxtrade/push/market_wire.hpp"
#include "model/debug_format.hpp"
#include "model/records_json.hpp"

namespace quillmar::dxtrade {

using json::Json;

namespace {

// Moves the type and body out of the envelope, so it must be their last use; dispatch_push_message
// holds references to both and only calls this in a return.
PushMessage unhandled(WsEnvelope& envelope) {
  return msg::Unhandled{std::move(envelope.type), std::move(envelope.body)};
}

// A text member of a JSON object; the empty text when v is no object, lacks the key or holds no
// string there.
std::string_view text_at(const Json& v, std::string_view key) {
  // The returned view points into v, so it stays valid only as long as v does.
  if (!v.is_object()) return {};
  auto it = v.find(key);
  if (it == v.end() || !it->is_string()) return {};
  return it->get_ref<const std::string&>();
}

// Only wires with a symbol may be passed, since price_records skips the others before converting.
// The mark price becomes the quote's last price.
PriceQuote quote_from_wire(QuoteWire&& w) {
  PriceQuote q;
  q.symbol = std::move(*w.symbol);
  q.bid = w.bid;
  q.ask = w.ask;
  q.last = w.mark_price;
  q.timestamp = w.date;
  return q;
}

// A trade carries no bid or ask. Its price, time and volume fill last, timestamp and volume.
PriceQuote quote_from_trade(TradeWire&& w) {
  PriceQuote q;
  q.symbol = std::move(*w.symbol);
  q.last = w.last;
  q.timestamp = w.time;
  q.volume = w.volume;
  return q;
}

template <class Wire, class Convert>
std::vector<PriceQuote> price_records(std::vector<Wire>& wires, Convert&& convert) {
  std::vector<PriceQuote> out;
  out.reserve(wires.size());
  for (auto& w : wires) {
    if (w.symbol) out.push_back(convert(std::move(w)));
  }
  return out;
}

// The trade log's order rejections; each is announced on its own line as it is found.
std::vector<RejectedOrderNotice> rejections_from_trade_log(const Json& body) {
  std::vector<RejectedOrderNotice> out;
  // An entry counts only when its category is TRADE_LOG, its parametersTO has orderStatus REJECTED
  // and it has a non-empty rejectReason. Any other entry is skipped without a log line.
  for (const auto& item : body) {
    if (text_at(item, "messageCategory") != "TRADE_LOG") continue;
    if (!item.is_object()) continue;
    auto p_it = item.find("parametersTO");
    if (p_it == item.end()) continue;
    const Json& p = *p_it;
    if (text_at(p, "orderStatus") != "REJECTED") continue;
    std::string_view reason = text_at(p, "rejectReason");
    if (reason.empty()) continue;
    std::string_view symbol = text_at(p, "symbol");
    std::string_view order_code;
    auto key_it = p.find("orderKey");
    // A string orderKey wins over orderCode; with neither, the order code is empty.
    if (key_it != p.end() && key_it->is_string()) {
      order_code = key_it->get_ref<const std::string&>();
    } else {
      order_code = text_at(p, "orderCode");
    }
    diag_line(fmt::format("[ws] ORDER REJECTED: symbol={} reason={}", debug::clip_for_line(symbol),
                          debug::clip_for_line(reason)));
    out.push_back(RejectedOrderNotice{std::string(order_code), std::string(symbol), std::string(reason)});
  }
  return out;
}

PushMessage dispatch_short_locate_update(WsEnvelope& envelope) {
  auto body = read_short_locate_update_body(envelope.body);
  // A body that cannot be read, or one with neither id nor requestId, leaves the message
  // unhandled.
  if (!body) return unhandled(envelope);
  auto update = locate_request_from_update(*body, now_epoch_ms());
  if (!update) return unhandled(envelope);
  return std::move(*update);
}

}  // namespace

int64_t now_epoch_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Fills only fields that are still absent, each from another field of the order or from the
// envelope's account text. Values already present are never overwritten.
void complete_order_fields(Order& order, const std::string& account_text) {
  if (!order.account && !account_text.empty()) order.account = account_text;
  if (!order.instrument && order.instruments && order.instruments->is_object() && !order.instruments->empty()) {
    // Objects keep their keys in byte order: the first is the smallest.
    order.instrument = order.instruments->begin().key();
  }
  // A zero quantity counts as BUY; -5, for example, gives SELL.
  if (!order.side && order.quantity) order.side = *order.quantity >= 0 ? "BUY" : "SELL";
  if (!order.tif) order.tif = order.time_in_force;
  if (!order.issue_time && order.created_time) order.issue_time = format_utc_timestamp(*order.created_time);
  // The last fill time is preferred over the modification time; with neither, transaction_time
  // stays absent.
  if (!order.transaction_time) {
    if (order.last_fill_time) {
      order.transaction_time = format_utc_timestamp(*order.last_fill_time);
    } else if (order.modified_time) {
      order.transaction_time = format_utc_timestamp(*order.modified_time);
    }
  }
}

// Any state not listed maps to Pending; "NEW", for example, gives Pending.
ShortLocateStatus locate_status_from_order_state(std::string_view state) {
  if (state == "LOCATE_OFFER_RECEIVED") return ShortLocateStatus::Quoted;
  if (state == "LOCATE_OFFER_ACCEPTED" || state == "LOCATE_FILLED") return ShortLocateStatus::Accepted;
  if (state == "REJECTED") return ShortLocateStatus::Failed;
  if (state == "EXPIRED") return ShortLocateStatus::Expired;
  return ShortLocateStatus::Pending;
}

// Several spellings share one status: "TIMEOUT" and "EXPIRED" both give Expired. Any other text
// gives Pending.
ShortLocateStatus locate_status_from_update(std::string_view s) {
  if (s == "QUOTED" || s == "OFFER" || s == "AVAILABLE") return ShortLocateStatus::Quoted;
  if (s == "ACCEPTED" || s == "FILLED" || s == "CONFIRMED") return ShortLocateStatus::Accepted;
  if (s == "DECLINED" || s == "REJECTED_BY_USER") return ShortLocateStatus::Declined;
  if (s == "EXPIRED" || s == "TIMEOUT") return ShortLocateStatus::Expired;
  if (s == "FAILED" || s == "REJECTED" || s == "ERROR") return ShortLocateStatus::Failed;
  return ShortLocateStatus::Pending;
}

ShortLocateRequest locate_request_from_order(const ShortLocateOrderWire& order, int64_t now_ms) {
  ShortLocateRequest r;
  r.id = std::to_string(order.order_id);
  r.symbol = order.symbol;
  r.destination = order.provider;
  r.requested_quantity = order.requested_quantity;
  r.status = locate_status_from_order_state(order.state);
  // A quote is attached only when a positive quantity was offered. expires_in is formatted as a
  // UTC timestamp only when it is positive.
  if (order.offer_quantity > 0) {
    ShortLocateQuote q;
    q.available_quantity = order.offer_quantity;
    q.rate_per_share = order.offer_price;
    q.total_cost = order.total_price;
    if (order.expires_in > 0) q.expires_at = format_utc_timestamp(order.expires_in);
    r.quote = std::move(q);
  }
  // A created time of 0 or less is replaced by now_ms.
  r.created_at = format_utc_timestamp(order.created_time > 0 ? order.created_time : now_ms);
  return r;
}

std::optional<msg::ShortLocateUpdate> locate_request_from_update(const ShortLocateUpdateBody& body, int64_t now_ms) {
  msg::ShortLocateUpdate out;
  ShortLocateRequest& r = out.request;
  events::ShortLocateFields& carried = out.carried;
  // The id comes from id, else from request_id. With neither, nullopt is returned and the caller
  // leaves the message unhandled.
  if (body.id) {
    r.id = *body.id;
  } else if (body.request_id) {
    r.id = *body.request_id;
  } else {
    return std::nullopt;
  }
  if (body.symbol) r.symbol = *body.symbol;
  // The carried flags record which fields the body actually held, as opposed to the defaults
  // written into the request.
  carried.symbol = body.symbol.has_value();
  if (body.destination) r.destination = *body.destination;
  carried.destination = body.destination.has_value();
  if (body.requested_quantity) {
    r.requested_quantity = *body.requested_quantity;
  } else if (body.quantity) {
    r.requested_quantity = *body.quantity;
  }
  // requested_quantity wins over quantity, and either one counts as carried.
  carried.requested_quantity = body.requested_quantity || body.quantity;
  r.status = body.status ? locate_status_from_update(*body.status) : ShortLocateStatus::Pending;
  carried.status = body.status.has_value();
  // Any one of the three price fields makes a quote, and missing parts are derived. Available
  // falls back to the requested quantity, and rate_per_share to rate and then to 0. Total falls
  // back to available times rate, so requested 100 with rate 0.05 gives available 100 and total
  // 5.0.
  if (body.available_quantity || body.rate || body.rate_per_share) {
    ShortLocateQuote q;
    q.available_quantity = body.available_quantity ? *body.available_quantity : r.requested_quantity;
    q.rate_per_share = body.rate_per_share ? *body.rate_per_share : body.rate ? *body.rate : 0.0;
    q.total_cost = body.total_cost ? *body.total_cost : static_cast<double>(q.available_quantity) * q.rate_per_share;
    // A ready expires_at text is preferred over formatting expiration_time.
    if (body.expires_at) {
      q.expires_at = *body.expires_at;
    } else if (body.expiration_time) {
      q.expires_at = format_utc_timestamp(*body.expiration_time);
    }
    r.quote = std::move(q);
    carried.quote = true;
  }
  r.created_at = format_utc_timestamp(body.created_time ? *body.created_time : now_ms);
  carried.created_at = body.created_time.has_value();
  return out;
}

PushMessage dispatch_push_message(WsEnvelope envelope) {
  // The envelope's account id as text, attached to metrics, orders and positions.
  std::string account = json::json_value_to_string(envelope.account_id);
  const std::string& type = envelope.type;
  const Json& body = envelope.body;

  if (type == "ACCOUNTS") {
    auto r = read_accounts_body(body);
    if (!r) return unhandled(envelope);
    return msg::Accounts{std::move(*r)};
  }
  if (type == "ACCOUNT_SWITCHED") return msg::AccountSwitched{std::string(text_at(body, "accountId"))};
  if (type == "ACCOUNT_METRICS") {
    auto r = read_account_metrics_body(body);
    // Metrics without all_metrics are treated like an unreadable body.
    if (!r || !r->all_metrics) return unhandled(envelope);
    return msg::AccountMetrics{std::move(*r->all_metrics), std::move(account)};
  }
  if (type == "ORDERS") {
    auto r = read_order_list(body);
    if (!r) return unhandled(envelope);
    // Each order is completed with the envelope's account before it is handed on.
    for (auto& order : *r) complete_order_fields(order, account);
    return msg::Orders{std::move(account), std::move(*r)};
  }
  if (type == "POSITIONS") {
    auto r = read_position_list(body);
    if (!r) return unhandled(envelope);
    return msg::Positions{std::move(account), std::move(*r)};
  }
  if (type == "QUOTE") {
    auto r = read_quote_list(body);
    if (!r) return unhandled(envelope);
    return msg::Quotes{price_records(*r, quote_from_wire)};
  }
  if (type == "TRADE") {
    auto r = read_trade_list(body);
    if (!r) return unhandled(envelope);
    return msg::Trades{price_records(*r, quote_from_trade)};
  }
  // Day summaries give no price whatever they hold, so their body is not read.
  if (type == "SUMMARY") return msg::Summaries{};
  if (type == "SHORT_LOCATE_DESTINATIONS") {
    auto r = read_short_locate_destinations_body(body);
    if (!r) return unhandled(envelope);
    return msg::ShortLocateDestinations{std::move(r->destination_codes)};
  }
  if (type == "SHORT_LOCATE_ORDER") {
    auto r = read_short_locate_order_list(body);
    if (!r) return unhandled(envelope);
    // One timestamp serves every order of the list as the fallback creation time.
    int64_t now = now_epoch_ms();
    msg::ShortLocateOrders out;
    out.requests.reserve(r->size());
    for (const auto& order : *r) out.requests.push_back(locate_request_from_order(order, now));
    return out;
  }
  // All four types are read as a short-locate update body by the same path.
  if (type == "SHORT_LOCATE_UPDATE" || type == "SHORT_LOCATE_QUOTE" || type == "SHORT_LOCATE_STATUS" ||
      type == "SHORT_LOCATE_REQUEST") {
    return dispatch_short_locate_update(envelope);
  }
  if (type == "INSTRUMENTS") {
    auto r = read_instrument_list(body);
    if (!r) return unhandled(envelope);
    return msg::Instruments{std::move(*r)};
  }
  if (type == "ZEMB_DEFAULT_BROKERAGE_ROUTING") {
    auto r = read_default_routes_body(body);
    if (!r) return unhandled(envelope);
    return msg::DefaultRoutes{std::move(r->default_routes)};
  }
  if (type == "USER_SETTINGS") {
    auto r = read_user_settings_body(body);
    if (!r) return unhandled(envelope);
    return msg::UserSettings{std::move(r->settings)};
  }
  if (type == "LADDER") {
    auto r = read_ladder_list(body);
    if (!r) return unhandled(envelope);
    return msg::Ladder{std::move(*r)};
  }
  if (type == "TIME_AND_SALE") {
    auto r = read_time_and_sale_list(body);
    if (!r) return unhandled(envelope);
    return msg::TimeAndSale{std::move(*r)};
  }
  if (type == "MESSAGE") {
    // A MESSAGE becomes OrderRejections only when its body is an array holding at least one
    // rejection; any other MESSAGE stays unhandled.
    if (!body.is_array()) return unhandled(envelope);
    auto notices = rejections_from_trade_log(body);
    if (notices.empty()) return unhandled(envelope);
    return msg::OrderRejections{std::move(notices)};
  }
  // Every type not matched above comes back unhandled.
  return unhandled(envelope);
}

}  // namespace quillmar::dxtrade
