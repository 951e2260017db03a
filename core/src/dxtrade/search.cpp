/*
 * Turns the platform's symbol-suggest and instrument-info endpoints into the broker's search and
 * instrument results. search_symbol sends a GET and reads the body text. It passes that text to
 * read_suggest_response, which parses the nested record response → root → suggests through
 * read_root and read_suggest_item. suggest_hit then maps each item to a SymbolSearchHit. Each
 * stage returns early with its own error, so a transport failure, an unreadable body and malformed
 * JSON each come back as a different BrokerError.
 */
#include <fmt/format.h>

#include "dxtrade/broker.hpp"
#include "model/records_json.hpp"

namespace quillmar::dxtrade {
namespace {

// field_id maps the six known keys to indices 0 to 5, matching the count passed to
// json::read_record. read_field stores each value in the member with that index.
json::ReadResult<SuggestItem> read_suggest_item(const Json& v) {
  SuggestItem item;
  auto field_id = [](std::string_view key) -> size_t {
    if (key == "id") return 0;
    if (key == "name") return 1;
    if (key == "description") return 2;
    if (key == "type") return 3;
    if (key == "exchange") return 4;
    if (key == "tickSize") return 5;
    return json::kUnknownField;
  };
  auto read_field = [&item](size_t index, const Json& value) -> json::ReadResult<void> {
    switch (index) {
      case 0:
        // id is kept as the raw JSON value, so a number and a text both pass. JSON null clears it
        // rather than storing a null value.
        if (value.is_null()) {
          item.id.reset();
        } else {
          item.id = value;
        }
        return {};
      case 1: return json::assign(item.name, json::read_opt_text(value));
      case 2: return json::assign(item.description, json::read_opt_text(value));
      case 3: return json::assign(item.type, json::read_opt_text(value));
      case 4: return json::assign(item.exchange, json::read_opt_text(value));
      // Index 5, tickSize, is the only index left once 0 to 4 are handled.
      default: return json::assign(item.tick_size, json::read_opt_f64(value));
    }
  };
  auto r = json::read_record(v, "struct DxTradeSuggest", 6, field_id, read_field);
  if (!r) return tl::unexpected<json::ReadError>(std::move(r.error()));
  return item;
}

json::ReadResult<MultiAssetRoot> read_root(const Json& v) {
  MultiAssetRoot root;
  auto field_id = [](std::string_view key) { return key == "suggests" ? size_t{0} : json::kUnknownField; };
  auto read_field = [&root](size_t, const Json& value) -> json::ReadResult<void> {
    return json::assign(root.suggests, json::read_list<SuggestItem>(value, read_suggest_item));
  };
  auto r = json::read_record(v, "struct MultiAssetRoot", 1, field_id, read_field);
  if (!r) return tl::unexpected<json::ReadError>(std::move(r.error()));
  return root;
}

}  // namespace

json::ReadResult<MultiAssetSuggestResponse> read_suggest_response(std::string_view text) {
  // Duplicate keys are refused at parse time, so a payload that names "root" or "suggests" twice
  // fails here instead of one copy silently winning.
  auto parsed = json::parse(text, {.reject_duplicate_keys = true});
  if (!parsed) return tl::unexpected<json::ReadError>(std::move(parsed.error()));
  MultiAssetSuggestResponse response;
  auto field_id = [](std::string_view key) { return key == "root" ? size_t{0} : json::kUnknownField; };
  auto read_field = [&response](size_t, const Json& value) -> json::ReadResult<void> {
    return json::assign(response.root, read_root(value));
  };
  auto r = json::read_record(*parsed, "struct MultiAssetSuggestResponse", 1, field_id, read_field);
  if (!r) return tl::unexpected<json::ReadError>(std::move(r.error()));
  return response;
}

SymbolSearchHit suggest_hit(const SuggestItem& item) {
  SymbolSearchHit hit;
  // id is held as JSON, so it is turned to text here. A missing or null id leaves hit.id unset.
  if (item.id && !item.id->is_null()) hit.id = json::json_value_to_string(*item.id);
  hit.name = item.name;
  hit.description = item.description;
  hit.type = item.type;
  hit.exchange = item.exchange;
  hit.tick_size = item.tick_size;
  return hit;
}

Result<std::vector<SymbolSearchHit>> DxTradeBroker::search_symbol(std::string_view query) {
  // The query is percent-encoded so that spaces, "&" or "=" in it cannot break the query string.
  // The fixed filters limit hits to STOCK and ETF instruments, with no grouping.
  const std::string url =
      fmt::format("{}/api/suggest/multiasset?text={}&instrumentTypes=STOCK&instrumentTypes=ETF&groupBy=NONE", base_url,
                  net::percent_encode_query(query));
  auto reply = send("GET", url, std::nullopt, browser_headers(*this));
  if (!reply) return fail(broker_error_from_http(reply.error()));
  auto text = body_text(*reply);
  if (!text) return fail(std::move(text.error()));
  auto response = read_suggest_response(*text);
  // A body that arrived but does not parse becomes an Io error carrying the parser's clipped
  // message.
  if (!response) {
    return fail(BrokerError::io(fmt::format("Failed to read JSON: {}", debug::clip(response.error().message))));
  }
  std::vector<SymbolSearchHit> hits;
  // One hit per suggest, kept in the platform's order.
  hits.reserve(response->root.suggests.size());
  for (const auto& item : response->root.suggests) hits.push_back(suggest_hit(item));
  return hits;
}

Result<Instrument> DxTradeBroker::get_instrument_info(std::string_view symbol) {
  const std::string url = fmt::format("{}/api/instruments/info?symbol={}&timezoneOffset=-300&withExDividends=true",
                                      base_url, net::percent_encode_query(symbol));
  auto reply = send("GET", url, std::nullopt, browser_headers(*this));
  if (!reply) return fail(broker_error_from_http(reply.error()));
  auto text = body_text(*reply);
  if (!text) return fail(std::move(text.error()));
  // read_instrument_text does the parsing. As in search_symbol, a parse failure becomes an Io
  // error.
  auto instrument = read_instrument_text(*text);
  if (!instrument) {
    return fail(BrokerError::io(fmt::format("Failed to read JSON: {}", debug::clip(instrument.error().message))));
  }
  return std::move(*instrument);
}

}  // namespace quillmar::dxtrade
