#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "json/read.hpp"
#include "json/writer.hpp"
#include "model/records.hpp"

// JSON forms of the trading records: readers (object and array form, unknown keys skipped, a
// wrong kind fails the record), field-id lookups and compact writers in declared key order with
// absent members written as null.
namespace quillmar {

// Orders and legs. Members marked lenient in the record read through opt_text_from_json /
// opt_f64_from_json.
json::ReadResult<Order> read_order(const Json& v);
json::ReadResult<std::vector<Order>> read_order_list(const Json& v);
json::ReadResult<OrderLeg> read_order_leg(const Json& v);
size_t order_field_id(std::string_view key);
size_t order_leg_field_id(std::string_view key);
// 24 keys; instruments, createdTime, modifiedTime and lastFillTime are never written.
void write_order_json(const Order& order, json::Writer& w);
void write_order_json(const Order& order, std::string& out);
void write_order_leg_json(const OrderLeg& leg, json::Writer& w);

json::ReadResult<Position> read_position(const Json& v);
json::ReadResult<std::vector<Position>> read_position_list(const Json& v);
// JSON null gives an absent key.
json::ReadResult<std::optional<PositionKey>> read_position_key(const Json& v);
json::ReadResult<Instrument> read_instrument(const Json& v);
json::ReadResult<std::vector<Instrument>> read_instrument_list(const Json& v);
// Reads one instrument from JSON text; a key given twice in one object fails the read.
json::ReadResult<Instrument> read_instrument_text(std::string_view text);
// JSON null gives absent metrics.
json::ReadResult<std::optional<AccountMetrics>> read_account_metrics(const Json& v);

size_t position_field_id(std::string_view key);
size_t position_key_field_id(std::string_view key);
size_t instrument_field_id(std::string_view key);
size_t account_metrics_field_id(std::string_view key);

void write_position_json(const Position& p, json::Writer& w);
void write_position_key_json(const PositionKey& k, json::Writer& w);
void write_instrument_json(const Instrument& i, json::Writer& w);
void write_account_metrics_json(const AccountMetrics& m, json::Writer& w);
void write_price_quote_json(const PriceQuote& q, json::Writer& w);
void write_account_json(const Account& a, json::Writer& w);
void write_account_json(const Account& a, std::string& out);
void write_short_locate_quote_json(const ShortLocateQuote& q, json::Writer& w);
void write_short_locate_request_json(const ShortLocateRequest& r, json::Writer& w);
void write_short_locate_request_json(const ShortLocateRequest& r, std::string& out);

// Whole lists (and the prices map, one member per symbol) for the page snapshot, written in one
// pass.
void write_account_list_json(const std::vector<Account>& accounts, json::Writer& w);
void write_order_list_json(const std::vector<Order>& orders, json::Writer& w);
void write_position_list_json(const std::vector<Position>& positions, json::Writer& w);
void write_instrument_list_json(const std::vector<Instrument>& instruments, json::Writer& w);
void write_price_map_json(const std::unordered_map<std::string, PriceQuote>& prices, json::Writer& w);
void write_short_locate_request_list_json(const std::vector<ShortLocateRequest>& requests, json::Writer& w);

// "PENDING", "QUOTED", ... (JSON text) and "Pending", "Quoted", ... (diagnostic form).
std::string_view short_locate_status_text(ShortLocateStatus s);
std::string_view short_locate_status_name(ShortLocateStatus s);

// Epoch milliseconds to "%Y-%m-%dT%H:%M:%SZ" (milliseconds dropped); the empty text for a
// negative non-whole second or a day outside the calendar's range. Never fails.
std::string format_utc_timestamp(int64_t epoch_ms);

}  // namespace quillmar
