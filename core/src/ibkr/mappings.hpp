#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/broker.hpp"
#include "model/records.hpp"
#include "tws/encode.hpp"
#include "tws/messages.hpp"

// Pure conversions between what TWS reports and our records, and the choices the adapter makes
// from its arguments.
namespace quillmar::ibkr {

// Account codes of paper accounts begin with this.
inline constexpr std::string_view PAPER_ACCOUNT_PREFIX = "DU";

// A stock on SMART in USD, symbol exactly as given.
tws::StockContract stock_contract(std::string_view symbol);

// TWS status text to ours: ApiPending/PendingSubmit/PreSubmitted PENDING, Submitted WORKING,
// Filled FILLED, Cancelled/ApiCancelled CANCELLED, Inactive REJECTED, anything else unchanged.
std::string map_ibkr_status(std::string_view status);
Account account_from_ibkr(std::string_view code);
Order order_from_ibkr(const tws::OpenOrder& order, const std::optional<tws::OrderStatus>& status);
// One position row as our Position.
Position position_from_ibkr(const tws::PositionRow& row);

// "Stock", "Option", ... or Other("XYZ") for a security-type code.
std::string security_kind_name(std::string_view code);
SymbolSearchHit symbol_hit(const tws::ContractDescription& description);
Instrument instrument_from_details(const tws::ContractDetails& details);

// BUY or SELL in any letter case, as TWS's action.
std::optional<std::string> order_action(std::string_view side);
// DAY, GTC or IOC in any letter case, upper-cased.
std::optional<std::string> order_tif(std::string_view time_in_force);
// The whole text as a signed 32-bit decimal ("+" or "-" allowed), else nullopt.
std::optional<int32_t> parse_order_id(std::string_view text);
// The text after "reason:" in a TWS notice (trimmed), or nullopt when it has none.
std::optional<std::string> notice_reason(std::string_view text);

// The hint appended to a failed connect's text: the rejected-connection hint for "fill whole
// buffer" or "connection reset", the not-running hint for "Connection refused" or "No
// connection", else nothing.
std::string connect_hint(std::string_view error_text);

}  // namespace quillmar::ibkr
