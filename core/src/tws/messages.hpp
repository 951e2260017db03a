#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "model/broker_error.hpp"

// The TWS messages this client reads, decoded into plain records, and the server versions whose
// thresholds change their field layouts (we speak 157 to 178).
namespace quillmar::tws {

inline constexpr int kMinServerVersion = 157;
inline constexpr int kMaxServerVersion = 178;

// Server versions at which a field layout changes inside our range.
namespace version {
inline constexpr int kDuration = 158;
inline constexpr int kPostToAts = 160;
inline constexpr int kAutoCancelParent = 162;
inline constexpr int kFractionalSizeSupport = 163;
inline constexpr int kSizeRules = 164;
inline constexpr int kAdvancedOrderReject = 166;
inline constexpr int kManualOrderTime = 169;
inline constexpr int kPegBestPegMidOffsets = 170;
inline constexpr int kBondIssuerId = 176;
inline constexpr int kFaProfileDesupport = 177;
inline constexpr int kPendingPriceRevision = 178;
}  // namespace version

// Incoming message ids.
namespace in {
inline constexpr int kOrderStatus = 3;
inline constexpr int kError = 4;
inline constexpr int kOpenOrder = 5;
inline constexpr int kNextValidId = 9;
inline constexpr int kContractData = 10;
inline constexpr int kExecutionData = 11;
inline constexpr int kManagedAccounts = 15;
inline constexpr int kContractDataEnd = 52;
inline constexpr int kOpenOrderEnd = 53;
inline constexpr int kCommissionReport = 59;
inline constexpr int kPosition = 61;
inline constexpr int kPositionEnd = 62;
inline constexpr int kAccountSummary = 63;
inline constexpr int kAccountSummaryEnd = 64;
inline constexpr int kSymbolSamples = 79;
inline constexpr int kPnl = 94;
}  // namespace in

struct ContractFields {
  int32_t con_id = 0;
  std::string symbol;
  std::string sec_type;
  std::string last_trade_date;
  double strike = 0;
  std::string right;
  std::string multiplier;
  std::string exchange;
  std::string primary_exchange;
  std::string currency;
  std::string local_symbol;
  std::string trading_class;
  bool operator==(const ContractFields&) const = default;
};

// An open order as TWS describes it, up to its order state's status.
struct OpenOrder {
  int32_t order_id = 0;
  ContractFields contract;
  std::string action;
  double total_quantity = 0;
  std::string order_type;
  std::optional<double> limit_price;
  std::optional<double> aux_price;
  std::string tif;
  std::string account;
  int32_t client_id = 0;
  int64_t perm_id = 0;
  std::string status;
  bool operator==(const OpenOrder&) const = default;
};

struct OrderStatus {
  int32_t order_id = 0;
  std::string status;
  double filled = 0;
  double remaining = 0;
  double avg_fill_price = 0;
  int64_t perm_id = 0;
  int32_t parent_id = 0;
  double last_fill_price = 0;
  int32_t client_id = 0;
  std::string why_held;
  bool operator==(const OrderStatus&) const = default;
};

struct Execution {
  int32_t request_id = 0;
  int32_t order_id = 0;
  std::string symbol;
  std::string exec_id;
  std::string time;
  std::string account;
  std::string side;
  double shares = 0;
  double price = 0;
  bool operator==(const Execution&) const = default;
};

struct CommissionReport {
  std::string exec_id;
  double commission = 0;
  std::string currency;
  bool operator==(const CommissionReport&) const = default;
};

// TWS's error message: `id` is the request id or order id it concerns, -1 for the connection.
struct Notice {
  int32_t id = -1;
  int32_t code = 0;
  std::string message;
  bool operator==(const Notice&) const = default;
};

struct PositionRow {
  std::string account;
  ContractFields contract;
  double position = 0;
  double avg_cost = 0;
  bool operator==(const PositionRow&) const = default;
};
struct PositionEnd {
  bool operator==(const PositionEnd&) const = default;
};

struct AccountSummaryRow {
  int32_t request_id = 0;
  std::string account;
  std::string tag;
  std::string value;
  std::string currency;
  bool operator==(const AccountSummaryRow&) const = default;
};
struct AccountSummaryEnd {
  int32_t request_id = 0;
  bool operator==(const AccountSummaryEnd&) const = default;
};

struct OpenOrderEnd {
  bool operator==(const OpenOrderEnd&) const = default;
};

// Values TWS has not computed (its largest-double sentinel, or an empty field) are absent.
struct PnlUpdate {
  int32_t request_id = 0;
  std::optional<double> daily;
  std::optional<double> unrealized;
  std::optional<double> realized;
  bool operator==(const PnlUpdate&) const = default;
};

struct ContractDescription {
  ContractFields contract;
  std::vector<std::string> derivative_sec_types;
  std::string description;
  std::string issuer_id;
  bool operator==(const ContractDescription&) const = default;
};
struct SymbolSamples {
  int32_t request_id = 0;
  std::vector<ContractDescription> descriptions;
  bool operator==(const SymbolSamples&) const = default;
};

struct ContractDetails {
  int32_t request_id = 0;
  ContractFields contract;
  std::string market_name;
  double min_tick = 0;
  std::string order_types;
  std::string valid_exchanges;
  int32_t price_magnifier = 0;
  int32_t under_con_id = 0;
  std::string long_name;
  std::string contract_month;
  std::string industry;
  std::string category;
  std::string subcategory;
  std::string time_zone_id;
  std::string trading_hours;
  std::string liquid_hours;
  std::string stock_type;
  // Set only by symbol samples; contract details carry none in this range.
  std::string description;
  bool operator==(const ContractDetails&) const = default;
};
struct ContractDataEnd {
  int32_t request_id = 0;
  bool operator==(const ContractDataEnd&) const = default;
};

struct ManagedAccounts {
  std::vector<std::string> accounts;
  bool operator==(const ManagedAccounts&) const = default;
};
struct NextValidId {
  int32_t order_id = 0;
  bool operator==(const NextValidId&) const = default;
};

using Incoming = std::variant<OrderStatus, Notice, OpenOrder, NextValidId, ContractDetails, Execution, ManagedAccounts,
                              ContractDataEnd, OpenOrderEnd, CommissionReport, PositionRow, PositionEnd,
                              AccountSummaryRow, AccountSummaryEnd, SymbolSamples, PnlUpdate>;

// Decodes one frame payload read from a server of `server_version`. Unknown message ids give
// nullopt; a missing field or a field that is not the number it should be is an error for this
// message only. Fields past the ones read are ignored.
Result<std::optional<Incoming>> decode_message(int server_version, std::string_view payload);

// The leading message id of a payload, when it reads as one.
std::optional<int> message_id(std::string_view payload);

}  // namespace quillmar::tws
