#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/read.hpp"
#include "model/broker_event.hpp"
#include "model/records.hpp"

// The account, metrics, short-locate, settings and route bodies of push messages. Read only,
// strict about value kinds, tolerant about unknown keys; object or array form.
namespace quillmar::dxtrade {

// One account of the login.
struct DxTradeAccount {
  // Any JSON value, null included; made text when the account becomes an `Account`.
  json::Json id;
  std::optional<std::string> account_code;
  std::optional<bool> paper_money;
  std::optional<std::string> cash_type;
  std::optional<std::vector<std::string>> trade_asset_types;
  std::optional<std::string> currency;

  bool operator==(const DxTradeAccount&) const = default;
};

struct AccountsBody {
  std::optional<DxTradeAccount> current_account;
  std::vector<DxTradeAccount> available_accounts;

  bool operator==(const AccountsBody&) const = default;
};

struct AccountMetricsBody {
  std::optional<AccountMetrics> all_metrics;

  bool operator==(const AccountMetricsBody&) const = default;
};

struct ShortLocateDestinationsBody {
  std::vector<std::string> destination_codes;

  bool operator==(const ShortLocateDestinationsBody&) const = default;
};

// One short-locate order as the platform keeps it.
struct ShortLocateOrderWire {
  int64_t order_id = 0;
  std::string account_id;
  std::string account_code;
  int64_t created_time = 0;
  std::string state;
  std::string symbol;
  int64_t requested_quantity = 0;
  int64_t offer_quantity = 0;
  int64_t filled_quantity = 0;
  double offer_price = 0.0;
  double fill_price = 0.0;
  double total_price = 0.0;
  std::string provider;
  int64_t expires_in = 0;
  std::optional<std::string> reject_reason;

  bool operator==(const ShortLocateOrderWire&) const = default;
};

// A short-locate update names only what it carries: every member optional.
struct ShortLocateUpdateBody {
  std::optional<std::string> id;
  std::optional<std::string> request_id;
  std::optional<std::string> symbol;
  std::optional<int64_t> requested_quantity;
  std::optional<int64_t> quantity;
  std::optional<std::string> destination;
  std::optional<std::string> status;
  std::optional<int64_t> available_quantity;
  std::optional<double> rate;
  std::optional<double> rate_per_share;
  std::optional<double> total_cost;
  std::optional<std::string> expires_at;
  std::optional<int64_t> expiration_time;
  std::optional<int64_t> created_time;
  std::optional<std::string> message;

  bool operator==(const ShortLocateUpdateBody&) const = default;
};

struct UserSettingsBody {
  TextMap settings;

  bool operator==(const UserSettingsBody&) const = default;
};

struct DefaultRoutesBody {
  // account id -> (asset type -> route code)
  RouteMap default_routes;

  bool operator==(const DefaultRoutesBody&) const = default;
};

json::ReadResult<DxTradeAccount> read_dxtrade_account(const json::Json& v);
json::ReadResult<AccountsBody> read_accounts_body(const json::Json& v);
json::ReadResult<AccountMetricsBody> read_account_metrics_body(const json::Json& v);
json::ReadResult<ShortLocateDestinationsBody> read_short_locate_destinations_body(const json::Json& v);
json::ReadResult<ShortLocateOrderWire> read_short_locate_order_wire(const json::Json& v);
json::ReadResult<std::vector<ShortLocateOrderWire>> read_short_locate_order_list(const json::Json& v);
json::ReadResult<ShortLocateUpdateBody> read_short_locate_update_body(const json::Json& v);
json::ReadResult<UserSettingsBody> read_user_settings_body(const json::Json& v);
json::ReadResult<DefaultRoutesBody> read_default_routes_body(const json::Json& v);
// A JSON object whose every value is an object of texts.
json::ReadResult<RouteMap> read_nested_string_map(const json::Json& v);

}  // namespace quillmar::dxtrade
