#pragma once

#include <optional>
#include <string>

#include "command.hpp"
#include "model/records.hpp"

namespace quillmar::app {

Reply cmd_search_symbol(Context& ctx, Args& args);
Reply cmd_subscribe_quotes(Context& ctx, Args& args);

// The reply of search_symbol: symbol, description (always written), borrow_status (left out when
// absent).
struct SymbolInfo {
  std::string symbol;
  std::string description;
  std::optional<std::string> borrow_status;
};

std::string symbol_info_json(const SymbolInfo& info);

// "ETB" when the first key holding "EASY_TO_BORROW" has the value "true", "HTB" for any other
// value, absent when no key holds it (or there is no map).
std::optional<std::string> borrow_status_from_fields(const std::optional<TextMap>& fields);

}  // namespace quillmar::app
