#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/broker_error.hpp"

// The requests this client sends, each as a pure function of the server version and its values
// that returns the framed message (or the failure of a text field that cannot travel).
namespace quillmar::tws {

// Outgoing message ids.
namespace out {
inline constexpr int kPlaceOrder = 3;
inline constexpr int kCancelOrder = 4;
inline constexpr int kReqContractData = 9;
inline constexpr int kReqAllOpenOrders = 16;
inline constexpr int kReqManagedAccounts = 17;
inline constexpr int kReqPositions = 61;
inline constexpr int kReqAccountSummary = 62;
inline constexpr int kCancelAccountSummary = 63;
inline constexpr int kCancelPositions = 64;
inline constexpr int kStartApi = 71;
inline constexpr int kReqMatchingSymbols = 81;
inline constexpr int kReqPnl = 92;
inline constexpr int kCancelPnl = 93;
}  // namespace out

// The contract of every order and lookup: a stock by symbol on an exchange in a currency.
struct StockContract {
  std::string symbol;
  std::string exchange;
  std::string currency;
};

// The order fields this client sets; every other field travels with TWS's default.
struct OrderRequest {
  std::string action;      // "BUY" or "SELL"
  std::string order_type;  // "MKT" or "LMT"
  double total_quantity = 0;
  std::optional<double> limit_price;
  std::string tif;  // "DAY", "GTC" or "IOC"
  std::string account;
};

// "API\0" followed by the framed version range "v157..178".
std::string encode_handshake();
Result<std::string> encode_start_api(int32_t client_id);
Result<std::string> encode_req_managed_accounts();
Result<std::string> encode_place_order(int server_version, int32_t order_id, const StockContract& contract,
                                       const OrderRequest& order);
Result<std::string> encode_cancel_order(int server_version, int32_t order_id, std::string_view manual_cancel_time);
Result<std::string> encode_req_positions();
Result<std::string> encode_cancel_positions();
Result<std::string> encode_req_all_open_orders();
Result<std::string> encode_req_account_summary(int32_t request_id, std::string_view group, std::string_view tags);
Result<std::string> encode_cancel_account_summary(int32_t request_id);
Result<std::string> encode_req_pnl(int32_t request_id, std::string_view account, std::string_view model_code);
Result<std::string> encode_cancel_pnl(int32_t request_id);
Result<std::string> encode_req_matching_symbols(int32_t request_id, std::string_view pattern);
Result<std::string> encode_req_contract_details(int server_version, int32_t request_id, const StockContract& contract);

}  // namespace quillmar::tws
