#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/broker_event.hpp"
#include "model/order_list.hpp"
#include "model/records.hpp"
#include "state/instrument_list.hpp"

namespace quillmar {

// The broker-neutral state of one connection. Changed after the connect only by `apply`, one
// event at a time; the owner serialises access (it has no lock of its own).
struct AppState {
  // Written to the page snapshot, in this order.
  std::optional<Account> current_account;
  std::vector<Account> accounts;
  std::optional<AccountMetrics> metrics;
  std::vector<Position> positions;
  OrderList orders;
  InstrumentList instruments;
  std::unordered_map<std::string, PriceQuote> prices;
  bool connected = false;
  std::string status = "Disconnected";
  std::vector<ShortLocateRequest> short_locate_requests;

  // Never written to the page.
  std::vector<std::string> short_locate_destinations;
  std::unordered_map<std::string, AccountMetrics> metrics_by_account;
  RouteMap default_routes;
  TextMap user_settings;
  std::unordered_map<std::string, std::vector<Position>> pending_positions;
  std::unordered_map<std::string, OrderList> pending_orders;

  AppState() = default;

  // Applies one event; true when the snapshot written for the page may have changed.
  bool apply(BrokerEvent event);

  std::optional<std::string> current_account_id() const;
  // Whether user_settings holds "DEFAULT_ORDER_ROUTE_<current id> STOCK" (any value).
  bool has_default_stock_route() const;
  // True without a current account; else only for a non-empty id equal to the current one.
  bool account_matches(const std::string& account_id) const;

  bool operator==(const AppState&) const = default;
};

}  // namespace quillmar
