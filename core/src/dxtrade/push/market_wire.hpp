#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/read.hpp"

// Market-data bodies of push messages (quotes, last trades, order-book ladders, time and sales),
// read under the same rules as the other wire records.
namespace quillmar::dxtrade {

struct QuoteWire {
  std::optional<std::string> symbol;
  std::optional<double> bid;
  std::optional<double> ask;
  std::optional<double> mark_price;
  std::optional<int64_t> date;

  bool operator==(const QuoteWire&) const = default;
};

struct TradeWire {
  std::optional<std::string> symbol;
  std::optional<double> last;
  std::optional<int64_t> volume;
  std::optional<int64_t> quantity;
  std::optional<int64_t> time;
  std::optional<int64_t> last_direction;

  bool operator==(const TradeWire&) const = default;
};

// Which book a ladder is.
struct LadderSymbolWire {
  std::string symbol;
  std::string model_filter;

  bool operator==(const LadderSymbolWire&) const = default;
};

// One exchange's share of a level.
struct LadderExchangeWire {
  std::string exchange_code;
  int64_t size = 0;

  bool operator==(const LadderExchangeWire&) const = default;
};

// One price level of a book side.
struct LadderLevelWire {
  double price = 0.0;
  int64_t size = 0;
  std::vector<LadderExchangeWire> market_maker_tos;

  bool operator==(const LadderLevelWire&) const = default;
};

// One order book of a symbol.
struct LadderBookWire {
  LadderSymbolWire order_book_symbol;
  std::vector<LadderLevelWire> bids;
  std::vector<LadderLevelWire> asks;

  bool operator==(const LadderBookWire&) const = default;
};

// One trade print.
struct TimeAndSaleEntryWire {
  int64_t time = 0;  // epoch milliseconds
  std::optional<std::string> exchange_code;
  double price = 0.0;
  double size = 0.0;
  std::optional<std::string> type;

  bool operator==(const TimeAndSaleEntryWire&) const = default;
};

// The trades of one symbol.
struct TimeAndSaleSymbolWire {
  std::string symbol;
  std::vector<TimeAndSaleEntryWire> list;

  bool operator==(const TimeAndSaleSymbolWire&) const = default;
};

json::ReadResult<QuoteWire> read_quote_wire(const json::Json& v);
json::ReadResult<std::vector<QuoteWire>> read_quote_list(const json::Json& v);
json::ReadResult<TradeWire> read_trade_wire(const json::Json& v);
json::ReadResult<std::vector<TradeWire>> read_trade_list(const json::Json& v);
json::ReadResult<LadderSymbolWire> read_ladder_symbol_wire(const json::Json& v);
json::ReadResult<LadderExchangeWire> read_ladder_exchange_wire(const json::Json& v);
json::ReadResult<LadderLevelWire> read_ladder_level_wire(const json::Json& v);
json::ReadResult<LadderBookWire> read_ladder_book_wire(const json::Json& v);
json::ReadResult<std::vector<LadderBookWire>> read_ladder_list(const json::Json& v);
json::ReadResult<TimeAndSaleEntryWire> read_time_and_sale_entry_wire(const json::Json& v);
json::ReadResult<TimeAndSaleSymbolWire> read_time_and_sale_symbol_wire(const json::Json& v);
json::ReadResult<std::vector<TimeAndSaleSymbolWire>> read_time_and_sale_list(const json::Json& v);

}  // namespace quillmar::dxtrade
