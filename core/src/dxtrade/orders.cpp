/*
 * Builds the JSON bodies and request ids for placing an order, cancelling it and closing a
 * position, and sends them with the broker's browser headers. A request id has the form
 * "gwt-uid-<number>-<suffix>". Its number comes from a random version 4 UUID through
 * request_id_number, which keeps it between 1000 and 9999. place_order checks its numbers first,
 * then sends one payload twice. The pre-check endpoint's outcome is only logged. The order
 * endpoint's body text, or its mapped HTTP error, is the result.
 */
#include <openssl/rand.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <random>

#include <fmt/format.h>

#include "config/diag.hpp"
#include "dxtrade/broker.hpp"
#include "json/writer.hpp"
#include "model/debug_format.hpp"

namespace quillmar::dxtrade {
namespace {

// The suffix is passed through as given and the number part is four digits, so suffix "abc" gives
// something like "gwt-uid-4821-abc".
std::string request_id(std::string_view suffix) {
  return fmt::format("gwt-uid-{}-{}", request_id_number(random_uuid_v4()), suffix);
}

// Refuses a price or quantity the platform could only misread (NaN or infinity would go out as
// null or as the largest integer).
Status check_finite(std::string_view what, std::optional<double> v) {
  // An absent value passes, so only a given NaN or infinity fails, as a config error that names
  // `what`.
  if (v && !std::isfinite(*v)) return fail(BrokerError::config(fmt::format("{} is not a finite number", what)));
  return {};
}

}  // namespace

std::array<uint8_t, 16> random_uuid_v4() {
  std::array<uint8_t, 16> bytes{};
  // RAND_bytes returns 1 on success. On any other result the whole array is refilled from a
  // per-thread Mersenne Twister seeded once from std::random_device, and each byte takes the low 8
  // bits of one 64-bit draw.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    thread_local std::mt19937_64 fallback{std::random_device{}()};
    for (auto& b : bytes) b = static_cast<uint8_t>(fallback());
  }
  // Sets the version nibble of byte 6 to 4 and the top two bits of byte 8 to 10, the layout of a
  // version 4 UUID; the other 122 bits stay as drawn.
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
  return bytes;
}

std::string format_uuid(const std::array<uint8_t, 16>& uuid) {
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < uuid.size(); ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping, 36 lowercase hex characters
    // in all.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += fmt::format("{:02x}", uuid[i]);
  }
  return out;
}

int request_id_number(const std::array<uint8_t, 16>& uuid) {
  unsigned rest = 0;
  // Reads the 16 bytes as one big-endian number but keeps it modulo 9000 at each step, so rest
  // stays below 9000 and rest * 256 + 255 cannot overflow. For example, the bytes 1 then 2 fold to
  // 258. Adding 1000 afterwards puts the result in 1000..9999.
  for (uint8_t b : uuid) rest = (rest * 256 + b) % 9000;
  return static_cast<int>(rest) + 1000;
}

std::optional<int64_t> parse_instrument_id(std::string_view text) {
  // Accepts one leading '+', which std::from_chars does not, and whatever from_chars takes after
  // it. "+5" and "-5" parse, while "", "+", "5x" and a value outside int64 give nullopt.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    // "+-5" is not a number.
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Takes the sign from the side: SELL makes the size negative whatever sign the caller gave, and
// any other side makes it positive. A whole non-zero size goes out as a JSON integer (10 with SELL
// gives -10). A fractional size or zero goes out as a float (2.5 stays 2.5).
Json signed_quantity(double quantity, std::string_view side) {
  double q = std::fabs(quantity);
  if (side == "SELL") q = -q;
  if (q != 0 && std::trunc(q) == q) {
    // Saturates at the limits of a signed 64-bit integer (infinity included).
    if (q >= 9223372036854775807.0) return Json(std::numeric_limits<int64_t>::max());
    if (q <= -9223372036854775808.0) return Json(std::numeric_limits<int64_t>::min());
    return Json(static_cast<int64_t>(q));
  }
  return Json(q);
}

// Only a parseable instrument id is sent: an id that parse_instrument_id refuses leaves
// instrumentId out rather than failing. The single leg always has ratio 1 and, unless given,
// position effect OPENING.
Json order_body(const OrderBodyInput& in, std::string_view account_id,
                const std::optional<std::string>& default_stock_route, std::string_view request_id) {
  Json leg = Json::object();
  if (in.instrument_id) {
    if (auto id = parse_instrument_id(*in.instrument_id)) leg["instrumentId"] = *id;
  }
  leg["positionEffect"] = in.position_effect.value_or("OPENING");
  leg["ratioQuantity"] = 1;
  leg["symbol"] = std::string(in.symbol);

  Json body = Json::object();
  body["accountId"] = std::string(account_id);
  if (default_stock_route) body["additionalParameters"] = Json{{"DXBRO_ROUTING", *default_stock_route}};
  body["legs"] = Json::array({leg});
  // A limit price goes out only for LIMIT and STOP_LIMIT, so one passed with a MARKET order is
  // dropped. stopPrice below follows the same rule for STOP_MARKET and STOP_LIMIT.
  if ((in.order_type == "LIMIT" || in.order_type == "STOP_LIMIT") && in.limit_price) {
    body["limitPrice"] = *in.limit_price;
  }
  body["orderSide"] = std::string(in.side);
  body["orderType"] = std::string(in.order_type);
  body["quantity"] = signed_quantity(in.quantity, in.side);
  body["requestId"] = std::string(request_id);
  if ((in.order_type == "STOP_MARKET" || in.order_type == "STOP_LIMIT") && in.stop_price) {
    body["stopPrice"] = *in.stop_price;
  }
  body["timeInForce"] = std::string(in.time_in_force);
  return body;
}

// Writes {"positionKey":{accountId, positionCode, symbol},"requestId":...}, leaving accountId out
// when no account is given.
std::string close_position_body(const std::optional<std::string>& account_id, std::string_view position_code,
                                std::string_view symbol, std::string_view request_id) {
  std::string out;
  json::Writer w(out);
  w.begin_object().key("positionKey").begin_object();
  if (account_id) w.field("accountId", *account_id);
  w.field("positionCode", position_code).field("symbol", symbol).end_object();
  w.field("requestId", request_id).end_object();
  return out;
}

// A reply that is a JSON object with a numeric resultingBP becomes a summary line; for example,
// resultingBP 1234.5 shows as 1234.50. A missing or unreadable estimatedBPEffect or
// potentialDayTrader reads as 0 or false. Any other reply is logged as its clipped raw text.
std::string precheck_line(std::string_view reply_text) {
  auto parsed = json::parse(reply_text);
  if (parsed && parsed->is_object()) {
    const Json& reply = *parsed;
    auto bp = reply.find("resultingBP");
    if (bp != reply.end() && bp->is_number()) {
      double effect = 0;
      if (auto e = reply.find("estimatedBPEffect"); e != reply.end()) effect = json::read_f64(*e).value_or(0.0);
      bool pdt = false;
      if (auto m = reply.find("metrics"); m != reply.end() && m->is_object()) {
        if (auto p = m->find("potentialDayTrader"); p != m->end()) pdt = json::read_bool(*p).value_or(false);
      }
      return fmt::format("[order] pre-check: resultingBP={:.2f}, estimatedBPEffect={:.4f}, PDT={}",
                         json::read_f64(*bp).value_or(0.0), effect, pdt);
    }
  }
  return fmt::format("[order] pre-check response: {}", clip_for_line(reply_text));
}

Result<std::string> DxTradeBroker::place_order(std::string_view symbol, std::string_view side,
                                               std::string_view order_type, double quantity,
                                               std::optional<double> limit_price, std::optional<double> stop_price,
                                               std::string_view time_in_force,
                                               const std::optional<std::string>& position_effect,
                                               const std::optional<std::string>& instrument_id) {
  // Refused before anything is built or sent, so no request goes out carrying a non-finite number.
  if (auto s = check_finite("order quantity", quantity); !s) return fail(std::move(s.error()));
  if (auto s = check_finite("limit price", limit_price); !s) return fail(std::move(s.error()));
  if (auto s = check_finite("stop price", stop_price); !s) return fail(std::move(s.error()));

  const std::string account = account_id_or_empty();
  OrderBodyInput in{symbol,        side,           order_type,   quantity, limit_price, stop_price,
                    time_in_force, position_effect, instrument_id};
  // One payload, and so one requestId, serves both the pre-check and the order.
  const std::string payload = write_body(order_body(in, account, default_stock_route, request_id(tracking_id)));
  // Both requests carry the same header list, so the same Cookie text.
  HeaderList headers = browser_headers(*this);

  diag_line(fmt::format("[order] payload: {}", payload));
  const std::string precheck_url = fmt::format("{}/api/prospectiveMetrics/orders/single", base_url);
  diag_line(fmt::format("[order] POST {} (pre-check)", precheck_url));
  auto precheck = send("POST", precheck_url, payload, headers);
  // The pre-check never stops the order: its success and its failure are only logged.
  if (precheck) {
    diag_line(precheck_line(text_or_empty(*precheck)));
  } else {
    diag_line(fmt::format("[order] pre-check failed (continuing): {}", clip_for_line(precheck.error().text)));
  }

  const std::string order_url = fmt::format("{}/api/orders/single", base_url);
  diag_line(fmt::format("[order] POST {} (order)", order_url));
  // Only this reply decides the result: an HTTP failure becomes a broker error, otherwise the
  // reply's body text is returned.
  auto reply = send("POST", order_url, payload, std::move(headers));
  if (!reply) return fail(broker_error_from_http(reply.error()));
  return body_text(*reply);
}

Result<std::string> DxTradeBroker::cancel_order(std::string_view account_id, std::string_view order_id) {
  // Both query values are percent-encoded, so an id holding '&' or '=' cannot break the query. The
  // DELETE carries no body.
  const std::string url = fmt::format("{}/api/orders/cancel?accountId={}&orderChainId={}", base_url,
                                      net::percent_encode_query(account_id), net::percent_encode_query(order_id));
  auto reply = send("DELETE", url, std::nullopt, browser_headers(*this));
  if (!reply) return fail(broker_error_from_http(reply.error()));
  return body_text(*reply);
}

Result<std::string> DxTradeBroker::close_position(std::string_view position_code, std::string_view symbol) {
  // An unset current account leaves accountId out of the body rather than failing.
  const std::optional<std::string> account = current_account_id->get();
  // Two separate UUIDs are drawn: one only for the four-digit number, the other written in full as
  // the suffix.
  const int number = request_id_number(random_uuid_v4());
  const std::string id = fmt::format("gwt-uid-{}-{}", number, format_uuid(random_uuid_v4()));
  const std::string body = close_position_body(account, position_code, symbol, id);
  auto reply = send("POST", fmt::format("{}/api/positions/close", base_url), body, browser_headers(*this));
  if (!reply) return fail(broker_error_from_http(reply.error()));
  return body_text(*reply);
}

}  // namespace quillmar::dxtrade
