/*
 * Reads the account, metrics, short-locate, settings and route bodies of push messages into their
 * wire structs. Each reader hands read_fields a key table and a callback whose switch maps a key's
 * index to the member it fills. read_fields returns a bit mask of the keys it saw, and require
 * then fails the read when a required key is missing. Nullable members use the read_opt_ readers.
 * The non-null detail readers leave an absent key at its default but fail on a present null.
 */
#include "dxtrade/push/wire.hpp"

#include <array>
#include <string_view>
#include <utility>

#include "dxtrade/push/record_read.hpp"
#include "model/records_json.hpp"

namespace quillmar::dxtrade {

using detail::read_fields;
using detail::require;
using json::assign;
using json::Json;
using json::ReadResult;

namespace {

// A key's position in each table is its case number in the matching switch and its bit in the seen
// mask, so keys and cases must move together.
constexpr std::array<std::string_view, 6> kAccountKeys = {"id",         "accountCode",     "paperMoney",
                                                          "cashType", "tradeAssetTypes", "currency"};
constexpr std::array<std::string_view, 2> kAccountsBodyKeys = {"currentAccount", "availableAccounts"};
constexpr std::array<std::string_view, 1> kMetricsBodyKeys = {"allMetrics"};
constexpr std::array<std::string_view, 1> kDestinationsKeys = {"destinationCodes"};
constexpr std::array<std::string_view, 15> kLocateOrderKeys = {
    "orderId",       "accountId",   "accountCode", "createdTime", "state",    "symbol",    "requestedQuantity",
    "offerQuantity", "filledQuantity", "offerPrice", "fillPrice", "totalPrice", "provider", "expiresIn",
    "rejectReason"};
constexpr std::array<std::string_view, 15> kLocateUpdateKeys = {
    "id",   "requestId", "symbol",    "requestedQuantity", "quantity",  "destination",    "status",      "availableQuantity",
    "rate", "ratePerShare", "totalCost", "expiresAt",       "expirationTime", "createdTime", "message"};
constexpr std::array<std::string_view, 1> kSettingsKeys = {"settings"};
constexpr std::array<std::string_view, 1> kRoutesKeys = {"defaultRoutes"};

}  // namespace

ReadResult<DxTradeAccount> read_dxtrade_account(const Json& v) {
  DxTradeAccount a;
  // The id is the only required key; the other five stay nullopt when absent.
  auto seen = read_fields(v, "struct DxTradeAccount", kAccountKeys, [&](size_t i, const Json& x) -> ReadResult<void> {
    switch (i) {
      case 0:
        // Copied without a kind check, so this case cannot fail and a null id still satisfies the
        // requirement below; only a missing id fails.
        a.id = x;
        return {};
      case 1:
        return assign(a.account_code, json::read_opt_text(x));
      case 2:
        return assign(a.paper_money, json::read_opt_bool(x));
      case 3:
        return assign(a.cash_type, json::read_opt_text(x));
      case 4:
        return assign(a.trade_asset_types, json::read_opt_string_list(x));
      default:
        return assign(a.currency, json::read_opt_text(x));
    }
  });
  // A read failure, including a wrong value kind in any field, is returned before the id check.
  if (!seen) return tl::unexpected(std::move(seen.error()));
  if (auto r = require(*seen, kAccountKeys, 0); !r) return tl::unexpected(std::move(r.error()));
  return a;
}

ReadResult<AccountsBody> read_accounts_body(const Json& v) {
  // In array form the current account holds a place of its own: an empty array lacks it.
  if (v.is_array() && v.empty()) {
    return json::read_fail("invalid length 0, expected struct AccountsBody with 2 elements");
  }
  // Neither key is required: a body without currentAccount keeps nullopt, and one without
  // availableAccounts keeps an empty list.
  AccountsBody b;
  auto seen = read_fields(v, "struct AccountsBody", kAccountsBodyKeys, [&](size_t i, const Json& x) -> ReadResult<void> {
    if (i == 0) {
      // A null current account is read as none here rather than passed to read_dxtrade_account.
      if (x.is_null()) {
        b.current_account.reset();
        return {};
      }
      return assign(b.current_account, read_dxtrade_account(x));
    }
    // Every element goes through read_dxtrade_account, so each listed account is held to the same
    // id rule.
    return assign(b.available_accounts, json::read_list<DxTradeAccount>(x, read_dxtrade_account));
  });
  if (!seen) return tl::unexpected(std::move(seen.error()));
  return b;
}

ReadResult<AccountMetricsBody> read_account_metrics_body(const Json& v) {
  AccountMetricsBody b;
  // Not required: a body without allMetrics leaves all_metrics nullopt.
  auto seen = read_fields(v, "struct AccountMetricsBody", kMetricsBodyKeys,
                          [&](size_t, const Json& x) { return assign(b.all_metrics, read_account_metrics(x)); });
  if (!seen) return tl::unexpected(std::move(seen.error()));
  return b;
}

ReadResult<ShortLocateDestinationsBody> read_short_locate_destinations_body(const Json& v) {
  ShortLocateDestinationsBody b;
  // Not required: without destinationCodes the list stays empty.
  auto seen = read_fields(v, "struct ShortLocateDestinationsBody", kDestinationsKeys,
                          [&](size_t, const Json& x) { return assign(b.destination_codes, json::read_string_list(x)); });
  if (!seen) return tl::unexpected(std::move(seen.error()));
  return b;
}

ReadResult<ShortLocateOrderWire> read_short_locate_order_wire(const Json& v) {
  using detail::read_f64_into;
  using detail::read_i64_into;
  using detail::read_text_into;
  ShortLocateOrderWire o;
  // Only orderId is required. The other fields use non-null readers, so {"orderId":7} gives an
  // empty state and zero quantities, while {"orderId":7,"state":null} fails the whole order. Only
  // rejectReason goes through an opt reader.
  auto seen =
      read_fields(v, "struct ShortLocateOrderWire", kLocateOrderKeys, [&](size_t i, const Json& x) -> ReadResult<void> {
        switch (i) {
          case 0:
            return read_i64_into(o.order_id, x);
          case 1:
            return read_text_into(o.account_id, x);
          case 2:
            return read_text_into(o.account_code, x);
          case 3:
            return read_i64_into(o.created_time, x);
          case 4:
            return read_text_into(o.state, x);
          case 5:
            return read_text_into(o.symbol, x);
          case 6:
            return read_i64_into(o.requested_quantity, x);
          case 7:
            return read_i64_into(o.offer_quantity, x);
          case 8:
            return read_i64_into(o.filled_quantity, x);
          case 9:
            return read_f64_into(o.offer_price, x);
          case 10:
            return read_f64_into(o.fill_price, x);
          case 11:
            return read_f64_into(o.total_price, x);
          case 12:
            return read_text_into(o.provider, x);
          case 13:
            return read_i64_into(o.expires_in, x);
          default:
            return assign(o.reject_reason, json::read_opt_text(x));
        }
      });
  if (!seen) return tl::unexpected(std::move(seen.error()));
  if (auto r = require(*seen, kLocateOrderKeys, 0); !r) return tl::unexpected(std::move(r.error()));
  return o;
}

ReadResult<std::vector<ShortLocateOrderWire>> read_short_locate_order_list(const Json& v) {
  // Each element is read by read_short_locate_order_wire, so each needs an orderId.
  return json::read_list<ShortLocateOrderWire>(v, read_short_locate_order_wire);
}

ReadResult<ShortLocateUpdateBody> read_short_locate_update_body(const Json& v) {
  ShortLocateUpdateBody b;
  // No key is required and every member is optional, so the body holds only what it names; the
  // seen mask serves here only to pass on read errors.
  auto seen =
      read_fields(v, "struct ShortLocateUpdateBody", kLocateUpdateKeys, [&](size_t i, const Json& x) -> ReadResult<void> {
        switch (i) {
          case 0:
            return assign(b.id, json::read_opt_text(x));
          case 1:
            return assign(b.request_id, json::read_opt_text(x));
          case 2:
            return assign(b.symbol, json::read_opt_text(x));
          case 3:
            return assign(b.requested_quantity, json::read_opt_i64(x));
          case 4:
            return assign(b.quantity, json::read_opt_i64(x));
          case 5:
            return assign(b.destination, json::read_opt_text(x));
          case 6:
            return assign(b.status, json::read_opt_text(x));
          case 7:
            return assign(b.available_quantity, json::read_opt_i64(x));
          case 8:
            return assign(b.rate, json::read_opt_f64(x));
          case 9:
            return assign(b.rate_per_share, json::read_opt_f64(x));
          case 10:
            return assign(b.total_cost, json::read_opt_f64(x));
          case 11:
            return assign(b.expires_at, json::read_opt_text(x));
          case 12:
            return assign(b.expiration_time, json::read_opt_i64(x));
          case 13:
            return assign(b.created_time, json::read_opt_i64(x));
          default:
            return assign(b.message, json::read_opt_text(x));
        }
      });
  if (!seen) return tl::unexpected(std::move(seen.error()));
  return b;
}

ReadResult<UserSettingsBody> read_user_settings_body(const Json& v) {
  UserSettingsBody b;
  // The settings key is required; its value must be a map of texts.
  auto seen = read_fields(v, "struct UserSettingsBody", kSettingsKeys,
                          [&](size_t, const Json& x) { return assign(b.settings, json::read_string_map(x)); });
  if (!seen) return tl::unexpected(std::move(seen.error()));
  if (auto r = require(*seen, kSettingsKeys, 0); !r) return tl::unexpected(std::move(r.error()));
  return b;
}

ReadResult<RouteMap> read_nested_string_map(const Json& v) {
  // Anything but an object fails, with the value's kind named in the message.
  if (!v.is_object()) return json::read_fail("invalid type: " + std::string(json::kind_name(v)) + ", expected a map");
  RouteMap out;
  out.reserve(v.size());
  // Each value must itself be an object of texts, and the first inner failure fails the whole map.
  // For example {"A1":{"STOCK":"R1"}} gives out["A1"]["STOCK"] == "R1".
  for (auto it = v.begin(); it != v.end(); ++it) {
    auto inner = json::read_string_map(it.value());
    if (!inner) return tl::unexpected(std::move(inner.error()));
    // insert_or_assign keeps the last inner map if a key comes twice.
    out.insert_or_assign(it.key(), std::move(*inner));
  }
  return out;
}

ReadResult<DefaultRoutesBody> read_default_routes_body(const Json& v) {
  DefaultRoutesBody b;
  // defaultRoutes is required, so a body without it fails even though the map it holds may be
  // empty.
  auto seen = read_fields(v, "struct DefaultRoutesBody", kRoutesKeys,
                          [&](size_t, const Json& x) { return assign(b.default_routes, read_nested_string_map(x)); });
  if (!seen) return tl::unexpected(std::move(seen.error()));
  if (auto r = require(*seen, kRoutesKeys, 0); !r) return tl::unexpected(std::move(r.error()));
  return b;
}

}  // namespace quillmar::dxtrade
