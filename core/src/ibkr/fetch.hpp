#pragma once

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/broker.hpp"
#include "tws/client.hpp"

// The adapter's one-shot reads over TWS: account figures, positions and open orders.
namespace quillmar::ibkr {

// The account-summary tags, in the order sent.
inline constexpr std::array<std::string_view, 30> ACCOUNT_SUMMARY_TAGS = {
    "AccountType",          "NetLiquidation",           "TotalCashValue",           "SettledCash",
    "AccruedCash",          "BuyingPower",              "EquityWithLoanValue",      "PreviousEquityWithLoanValue",
    "GrossPositionValue",   "RegTEquity",               "RegTMargin",               "SMA",
    "InitMarginReq",        "MaintMarginReq",           "AvailableFunds",           "ExcessLiquidity",
    "Cushion",              "FullInitMarginReq",        "FullMaintMarginReq",       "FullAvailableFunds",
    "FullExcessLiquidity",  "LookAheadNextChange",      "LookAheadInitMarginReq",   "LookAheadMaintMarginReq",
    "LookAheadAvailableFunds", "LookAheadExcessLiquidity", "HighestSeverity",       "DayTradesRemaining",
    "Leverage",             "$LEDGER:ALL"};

// The tags joined with ",".
std::string account_summary_tags();

// The account's figures from an account summary of group "All": rows of other accounts and
// values that are not numbers are skipped, the last row of a tag wins. Absent when the request
// fails or no row counted. A stream that ends early gives what it gathered.
std::optional<AccountMetrics> fetch_account_summary(const std::shared_ptr<tws::TwsClient>& client,
                                                    std::string_view account_id, std::chrono::milliseconds timeout);

// The account's non-flat positions, in TWS's order. A failed request, a lost connection or a
// missing end marker within `timeout` is an error (printed as "[ibkr] failed to fetch positions"),
// never an empty list, so a lost connection does not show the account flat.
Result<std::vector<Position>> fetch_positions(const std::shared_ptr<tws::TwsClient>& client,
                                              std::string_view account_id, std::chrono::milliseconds timeout);

// What an all-open-orders fetch read: every open order in the order TWS sent them, and the latest
// status of each order id up to the end marker.
struct OpenOrderAnswers {
  std::vector<tws::OpenOrder> open_orders;
  std::unordered_map<int32_t, tws::OrderStatus> statuses;
};

// One order per open order, in TWS's order, each with the latest status of its id, also one that
// came after the open order: TWS may push a change between its answers.
std::vector<Order> orders_from_answers(const OpenOrderAnswers& answers);

// The answers of one all-open-orders request. Failures as for positions ("[ibkr] failed to fetch
// open orders").
Result<OpenOrderAnswers> fetch_open_order_answers(const std::shared_ptr<tws::TwsClient>& client,
                                                  std::chrono::milliseconds timeout);

// The open orders of every account of the login: `orders_from_answers` of one fetch.
Result<std::vector<Order>> fetch_open_orders(const std::shared_ptr<tws::TwsClient>& client,
                                             std::chrono::milliseconds timeout);

}  // namespace quillmar::ibkr
