/*
 * Reads the market-data push bodies (quotes, trades, ladder books and time-and-sale lists) from
 * JSON into wire structs. Each reader passes a key table to read_fields, whose callback gets the
 * index of a matched key and stores the converted value in the matching member. The returned
 * uint32_t of seen keys is then checked with require or require_all for the fields that must be
 * present. The list readers wrap the element readers with json::read_list, and the nested readers
 * call one another: a ladder book reads its symbol and levels, and each level reads its exchanges.
 */
#include "dxtrade/push/market_wire.hpp"

#include <array>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "dxtrade/push/record_read.hpp"

namespace quillmar::dxtrade {

using detail::read_fields;
using detail::require;
using json::assign;
using json::Json;
using json::ReadResult;

namespace {

// A key's position in its table is the index that its callback switches on, so reordering a table
// means changing the matching switch as well.
constexpr std::array<std::string_view, 5> kQuoteKeys = {"symbol", "bid", "ask", "markPrice", "date"};
constexpr std::array<std::string_view, 6> kTradeKeys = {"symbol",   "last", "volume",
                                                        "quantity", "time", "lastDirection"};
constexpr std::array<std::string_view, 2> kLadderSymbolKeys = {"symbol", "modelFilter"};
constexpr std::array<std::string_view, 2> kLadderExchangeKeys = {"exchangeCode", "size"};
constexpr std::array<std::string_view, 3> kLadderLevelKeys = {"price", "size", "marketMakerTOs"};
constexpr std::array<std::string_view, 3> kLadderBookKeys = {"orderBookSymbol", "bids", "asks"};
constexpr std::array<std::string_view, 5> kTimeAndSaleEntryKeys = {"time", "exchangeCode", "price", "size", "type"};
constexpr std::array<std::string_view, 2> kTimeAndSaleSymbolKeys = {"symbol", "list"};

// Checks the indexes in the given order and returns the first failure; {0, 2, 3} on a
// time-and-sale entry lacking both price and size reports the failure for index 2, price.
template <size_t N>
ReadResult<void> require_all(uint32_t seen, const std::array<std::string_view, N>& keys,
                             std::initializer_list<size_t> indexes) {
  for (size_t i : indexes) {
    if (auto r = require(seen, keys, i); !r) return r;
  }
  return {};
}

}  // namespace

ReadResult<QuoteWire> read_quote_wire(const Json& v) {
  QuoteWire q;
  // Every quote member goes through an optional reader and none is required, so an absent key
  // leaves its member untouched.
  auto seen = read_fields(v, "struct QuoteWire", kQuoteKeys, [&](size_t i, const Json& x) -> ReadResult<void> {
    switch (i) {
      case 0:
        return assign(q.symbol, json::read_opt_text(x));
      case 1:
        return assign(q.bid, json::read_opt_f64(x));
      case 2:
        return assign(q.ask, json::read_opt_f64(x));
      case 3:
        return assign(q.mark_price, json::read_opt_f64(x));
      default:
        // The default branch is index 4, date, the last key in kQuoteKeys.
        return assign(q.date, json::read_opt_i64(x));
    }
  });
  // A failure reported by read_fields ends the read with that error.
  if (!seen) return tl::unexpected(std::move(seen.error()));
  return q;
}

ReadResult<std::vector<QuoteWire>> read_quote_list(const Json& v) {
  return json::read_list<QuoteWire>(v, read_quote_wire);
}

ReadResult<TradeWire> read_trade_wire(const Json& v) {
  TradeWire t;
  // As with quotes, every trade member is optional and none is required afterwards.
  auto seen = read_fields(v, "struct TradeWire", kTradeKeys, [&](size_t i, const Json& x) -> ReadResult<void> {
    switch (i) {
      case 0:
        return assign(t.symbol, json::read_opt_text(x));
      case 1:
        return assign(t.last, json::read_opt_f64(x));
      case 2:
        return assign(t.volume, json::read_opt_i64(x));
      case 3:
        return assign(t.quantity, json::read_opt_i64(x));
      case 4:
        return assign(t.time, json::read_opt_i64(x));
      default:
        // The default branch is index 5, lastDirection, read as an integer.
        return assign(t.last_direction, json::read_opt_i64(x));
    }
  });
  if (!seen) return tl::unexpected(std::move(seen.error()));
  return t;
}

ReadResult<std::vector<TradeWire>> read_trade_list(const Json& v) {
  return json::read_list<TradeWire>(v, read_trade_wire);
}

ReadResult<LadderSymbolWire> read_ladder_symbol_wire(const Json& v) {
  LadderSymbolWire s;
  auto seen = read_fields(v, "struct LadderSymbolWire", kLadderSymbolKeys, [&](size_t i, const Json& x) {
    // Both members are text and both are required below, so a symbol object without modelFilter
    // fails the book instead of reading as a book that is not ORDER.
    return detail::read_text_into(i == 0 ? s.symbol : s.model_filter, x);
  });
  if (!seen) return tl::unexpected(std::move(seen.error()));
  if (auto r = require_all(*seen, kLadderSymbolKeys, {0, 1}); !r) return tl::unexpected(std::move(r.error()));
  return s;
}

ReadResult<LadderExchangeWire> read_ladder_exchange_wire(const Json& v) {
  LadderExchangeWire e;
  auto seen = read_fields(v, "struct LadderExchangeWire", kLadderExchangeKeys,
                          [&](size_t i, const Json& x) -> ReadResult<void> {
                            // Only exchangeCode is required; an absent size leaves that member as
                            // the struct has it.
                            if (i == 0) return detail::read_text_into(e.exchange_code, x);
                            return detail::read_i64_into(e.size, x);
                          });
  if (!seen) return tl::unexpected(std::move(seen.error()));
  if (auto r = require(*seen, kLadderExchangeKeys, 0); !r) return tl::unexpected(std::move(r.error()));
  return e;
}

ReadResult<LadderLevelWire> read_ladder_level_wire(const Json& v) {
  LadderLevelWire l;
  auto seen =
      read_fields(v, "struct LadderLevelWire", kLadderLevelKeys, [&](size_t i, const Json& x) -> ReadResult<void> {
        switch (i) {
          case 0:
            return detail::read_f64_into(l.price, x);
          case 1:
            return detail::read_i64_into(l.size, x);
          default:
            // marketMakerTOs may be absent, and then the level holds no venues, which depth_levels
            // turns into a level with an empty venue list.
            return assign(l.market_maker_tos, json::read_list<LadderExchangeWire>(x, read_ladder_exchange_wire));
        }
      });
  if (!seen) return tl::unexpected(std::move(seen.error()));
  // Price and size are both required for a level.
  if (auto r = require_all(*seen, kLadderLevelKeys, {0, 1}); !r) return tl::unexpected(std::move(r.error()));
  return l;
}

ReadResult<LadderBookWire> read_ladder_book_wire(const Json& v) {
  LadderBookWire b;
  auto seen = read_fields(v, "struct LadderBookWire", kLadderBookKeys, [&](size_t i, const Json& x) -> ReadResult<void> {
    switch (i) {
      case 0:
        // Only orderBookSymbol is required; absent bids or asks leave those lists as the struct
        // has them.
        return assign(b.order_book_symbol, read_ladder_symbol_wire(x));
      case 1:
        return assign(b.bids, json::read_list<LadderLevelWire>(x, read_ladder_level_wire));
      default:
        return assign(b.asks, json::read_list<LadderLevelWire>(x, read_ladder_level_wire));
    }
  });
  if (!seen) return tl::unexpected(std::move(seen.error()));
  if (auto r = require(*seen, kLadderBookKeys, 0); !r) return tl::unexpected(std::move(r.error()));
  return b;
}

ReadResult<std::vector<LadderBookWire>> read_ladder_list(const Json& v) {
  return json::read_list<LadderBookWire>(v, read_ladder_book_wire);
}

ReadResult<TimeAndSaleEntryWire> read_time_and_sale_entry_wire(const Json& v) {
  TimeAndSaleEntryWire e;
  auto seen = read_fields(v, "struct TimeAndSaleEntryWire", kTimeAndSaleEntryKeys,
                          [&](size_t i, const Json& x) -> ReadResult<void> {
                            switch (i) {
                              case 0:
                                return detail::read_i64_into(e.time, x);
                              case 1:
                                return assign(e.exchange_code, json::read_opt_text(x));
                              case 2:
                                return detail::read_f64_into(e.price, x);
                              case 3:
                                // Here size is read as a float, unlike the integer sizes of ladder
                                // levels and exchanges.
                                return detail::read_f64_into(e.size, x);
                              default:
                                return assign(e.type, json::read_opt_text(x));
                            }
                          });
  if (!seen) return tl::unexpected(std::move(seen.error()));
  // Time, price and size are required; exchangeCode and type are optional text.
  if (auto r = require_all(*seen, kTimeAndSaleEntryKeys, {0, 2, 3}); !r) return tl::unexpected(std::move(r.error()));
  return e;
}

ReadResult<TimeAndSaleSymbolWire> read_time_and_sale_symbol_wire(const Json& v) {
  TimeAndSaleSymbolWire s;
  auto seen = read_fields(v, "struct TimeAndSaleSymbolWire", kTimeAndSaleSymbolKeys,
                          [&](size_t i, const Json& x) -> ReadResult<void> {
                            // Only the symbol is required; an absent list leaves the symbol with
                            // no prints, so it gives no Trade events.
                            if (i == 0) return detail::read_text_into(s.symbol, x);
                            return assign(s.list, json::read_list<TimeAndSaleEntryWire>(x, read_time_and_sale_entry_wire));
                          });
  if (!seen) return tl::unexpected(std::move(seen.error()));
  if (auto r = require(*seen, kTimeAndSaleSymbolKeys, 0); !r) return tl::unexpected(std::move(r.error()));
  return s;
}

ReadResult<std::vector<TimeAndSaleSymbolWire>> read_time_and_sale_list(const Json& v) {
  return json::read_list<TimeAndSaleSymbolWire>(v, read_time_and_sale_symbol_wire);
}

}  // namespace quillmar::dxtrade
