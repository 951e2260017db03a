#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "model/order_list.hpp"
#include "model/records.hpp"

namespace quillmar {

// One venue's share of a depth level.
struct DepthVenue {
  std::string exchange;
  int64_t size = 0;
  bool operator==(const DepthVenue&) const = default;
};

// One price level of a depth update.
struct DepthLevel {
  double price = 0.0;
  int64_t size = 0;
  std::vector<DepthVenue> venues;
  bool operator==(const DepthLevel&) const = default;
};

using RouteMap = std::unordered_map<std::string, TextMap>;  // account id -> (asset type -> route)

namespace events {

struct Accounts {
  std::optional<Account> current_account;
  std::vector<Account> available_accounts;
  bool operator==(const Accounts&) const = default;
};
struct AccountSwitched {
  std::string account_id;
  bool operator==(const AccountSwitched&) const = default;
};
struct AccountMetrics {
  std::string account_id;
  quillmar::AccountMetrics metrics;
  bool operator==(const AccountMetrics&) const = default;
};
struct Orders {
  std::string account_id;
  OrderList orders;
  bool operator==(const Orders&) const = default;
};
struct Positions {
  std::string account_id;
  std::vector<Position> positions;
  bool operator==(const Positions&) const = default;
};
struct Instruments {
  std::vector<Instrument> instruments;
  bool operator==(const Instruments&) const = default;
};
struct PriceUpdate {
  PriceQuote quote;
  bool operator==(const PriceUpdate&) const = default;
};
struct ShortLocateDestinations {
  std::vector<std::string> destinations;
  bool operator==(const ShortLocateDestinations&) const = default;
};
// Which members a partial short-locate update carried. A platform update body names only what
// changed; for a request the state already holds, the members it lacks keep their stored values.
struct ShortLocateFields {
  bool symbol = false;
  bool destination = false;
  bool requested_quantity = false;
  bool status = false;
  bool quote = false;
  bool created_at = false;
  bool operator==(const ShortLocateFields&) const = default;
};
struct ShortLocateUpdate {
  ShortLocateRequest request;
  // Absent: the request is complete and replaces a stored one whole.
  std::optional<ShortLocateFields> carried;
  bool operator==(const ShortLocateUpdate&) const = default;
};
struct OrderRejection {
  std::string order_code;
  std::string symbol;
  std::string reason;
  bool operator==(const OrderRejection&) const = default;
};
struct DepthUpdate {
  std::string symbol;
  std::vector<DepthLevel> bids;
  std::vector<DepthLevel> asks;
  bool operator==(const DepthUpdate&) const = default;
};
struct Trade {
  std::string symbol;
  int64_t time_ms = 0;
  double price = 0.0;
  double size = 0.0;
  std::string exchange;
  bool operator==(const Trade&) const = default;
};
struct DefaultRoutes {
  RouteMap routes;
  bool operator==(const DefaultRoutes&) const = default;
};
struct UserSettings {
  TextMap settings;
  bool operator==(const UserSettings&) const = default;
};
struct Heartbeat {
  bool operator==(const Heartbeat&) const = default;
};

}  // namespace events

// The one event type of every adapter, 15 variants in this order.
using BrokerEvent =
    std::variant<events::Accounts, events::AccountSwitched, events::AccountMetrics, events::Orders, events::Positions,
                 events::Instruments, events::PriceUpdate, events::ShortLocateDestinations, events::ShortLocateUpdate,
                 events::OrderRejection, events::DepthUpdate, events::Trade, events::DefaultRoutes,
                 events::UserSettings, events::Heartbeat>;

// The event's diagnostic form: `Orders { account_id: "A1", orders: [...] }`, `Heartbeat`, ...
std::string debug_string(const BrokerEvent& event);

}  // namespace quillmar
