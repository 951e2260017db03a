#pragma once

#include <string>
#include <variant>
#include <vector>

#include "dxtrade/push/market_wire.hpp"
#include "dxtrade/push/wire.hpp"
#include "json/read.hpp"
#include "model/broker_event.hpp"
#include "model/records.hpp"

namespace quillmar::dxtrade {

// One order rejection found in the platform's trade log.
struct RejectedOrderNotice {
  std::string order_code;
  std::string symbol;
  std::string reason;  // never empty

  bool operator==(const RejectedOrderNotice&) const = default;
};

// The variants of one decoded push message. Each owns what it carries.
namespace msg {

struct Accounts {
  AccountsBody body;
  bool operator==(const Accounts&) const = default;
};
struct AccountSwitched {
  std::string account_id;
  bool operator==(const AccountSwitched&) const = default;
};
struct AccountMetrics {
  quillmar::AccountMetrics metrics;
  std::string account_id;
  bool operator==(const AccountMetrics&) const = default;
};
struct Orders {
  std::string account_id;
  std::vector<Order> orders;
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
struct Quotes {
  std::vector<PriceQuote> quotes;
  bool operator==(const Quotes&) const = default;
};
struct Trades {
  std::vector<PriceQuote> quotes;
  bool operator==(const Trades&) const = default;
};
// Day summaries give no price: always empty.
struct Summaries {
  std::vector<PriceQuote> quotes;
  bool operator==(const Summaries&) const = default;
};
struct ShortLocateDestinations {
  std::vector<std::string> destinations;
  bool operator==(const ShortLocateDestinations&) const = default;
};
// A partial update: `carried` says which members of `request` the body named; the others hold
// defaults and must not replace what a stored request already has.
struct ShortLocateUpdate {
  ShortLocateRequest request;
  events::ShortLocateFields carried;
  bool operator==(const ShortLocateUpdate&) const = default;
};
// Complete requests from the platform's short-locate orders.
struct ShortLocateOrders {
  std::vector<ShortLocateRequest> requests;
  bool operator==(const ShortLocateOrders&) const = default;
};
struct DefaultRoutes {
  RouteMap routes;
  bool operator==(const DefaultRoutes&) const = default;
};
struct UserSettings {
  TextMap settings;
  bool operator==(const UserSettings&) const = default;
};
struct Ladder {
  std::vector<LadderBookWire> books;
  bool operator==(const Ladder&) const = default;
};
struct TimeAndSale {
  std::vector<TimeAndSaleSymbolWire> symbols;
  bool operator==(const TimeAndSale&) const = default;
};
struct OrderRejections {
  std::vector<RejectedOrderNotice> notices;  // never empty
  bool operator==(const OrderRejections&) const = default;
};
// Unknown type or unreadable body: the envelope's type and body as they were. Yields no event.
struct Unhandled {
  std::string type;
  json::Json body;
  bool operator==(const Unhandled&) const = default;
};

}  // namespace msg

// One decoded push message, 18 variants in this order.
using PushMessage =
    std::variant<msg::Accounts, msg::AccountSwitched, msg::AccountMetrics, msg::Orders, msg::Positions,
                 msg::Instruments, msg::Quotes, msg::Trades, msg::Summaries, msg::ShortLocateDestinations,
                 msg::ShortLocateUpdate, msg::ShortLocateOrders, msg::DefaultRoutes, msg::UserSettings, msg::Ladder,
                 msg::TimeAndSale, msg::OrderRejections, msg::Unhandled>;

}  // namespace quillmar::dxtrade
