/*
 * Answers the page's symbol search and quote subscription commands. The search text is upper-cased
 * and first looked up among the instruments of the stored state, under its lock. Only when that
 * finds nothing does it ask the broker, on the blocking pool: first its symbol search, then its
 * instrument info lookup. Whatever is found becomes a SymbolInfo and is written as JSON by
 * symbol_info_json.
 */
#include "search_commands.hpp"

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "command.hpp"
#include "config/diag.hpp"
#include "json/writer.hpp"
#include "model/debug_format.hpp"
#include "text.hpp"

namespace quillmar::app {

std::string symbol_info_json(const SymbolInfo& info) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.field("symbol", info.symbol);
  w.field("description", info.description);
  if (info.borrow_status) w.field("borrow_status", *info.borrow_status);
  w.end_object();
  return out;
}

std::optional<std::string> borrow_status_from_fields(const std::optional<TextMap>& fields) {
  if (!fields) return std::nullopt;
  // Keys match by substring, so any key containing the text counts, and "first" follows the map's
  // own iteration order.
  for (const auto& [key, value] : *fields) {
    if (key.find("EASY_TO_BORROW") != std::string::npos) return std::string(value == "true" ? "ETB" : "HTB");
  }
  return std::nullopt;
}

namespace {

// The first instrument whose symbol is the search text, else the first whose upper-cased symbol
// begins with it.
const Instrument* find_local(const std::vector<Instrument>& instruments, const std::string& search) {
  for (const auto& i : instruments) {
    // The exact match is tried over the whole list before any prefix match, so for the search "AB"
    // an instrument "AB" wins over an earlier "ABC".
    if (i.symbol && *i.symbol == search) return &i;
  }
  for (const auto& i : instruments) {
    // Only the symbol is upper-cased here because the caller has already upper-cased the search,
    // so the prefix test ignores case on both sides.
    if (i.symbol && upper_case(*i.symbol).starts_with(search)) return &i;
  }
  return nullptr;
}

SymbolInfo info_of(const Instrument& i) {
  // A missing symbol or description becomes empty text, so the reply always carries both fields.
  return SymbolInfo{i.symbol.value_or(""), i.description.value_or(""), borrow_status_from_fields(i.additional_fields)};
}

}  // namespace

Reply cmd_search_symbol(Context& ctx, Args& args) {
  std::string query = args.text("query");
  if (!args.ok()) return Reply::error(args.error());
  // Upper-cased once here; the local lookup and both broker calls all use this form.
  const std::string search = upper_case(query);

  {
    // The lock ends with this block, before any broker call, so a slow broker never holds up the
    // state. With no state stored, the local lookup is skipped.
    auto stored = ctx.state->app_state.lock();
    if (stored->state) {
      const auto& instruments = stored->state->instruments;
      QUILLMAR_DEBUG_LINE("[search] looking for '{}' in {} local instruments", debug::escape_control(search),
                          instruments.size());
      if (const Instrument* found = find_local(instruments, search)) {
        QUILLMAR_DEBUG_LINE("[search] found locally: {} additionalFields={}", debug::str(found->symbol),
                            debug::str(found->additional_fields));
        return Reply::json(symbol_info_json(info_of(*found)));
      }
      QUILLMAR_DEBUG_LINE("[search] not found locally, falling back to REST");
    }
  }

  // Reached both when no state is stored and when the local lookup found nothing.
  std::shared_ptr<Broker> broker = ctx.state->broker_handle();
  if (!broker) return Reply::error("Not connected");

  // run_blocking waits for the job, so the captured broker and search outlive it.
  auto hits = ctx.runtime.run_blocking([&] { return broker->search_symbol(search); });
  // A JoinError (the job threw or never ran) ends the command. A broker error instead falls
  // through to the instrument info lookup.
  if (!hits) return join_error_reply(hits.error());
  // The outer layer is the job's result and the inner one the broker's. Only a successful,
  // non-empty list answers here.
  if (*hits && !(*hits)->empty()) {
    const std::vector<SymbolSearchHit>& list = **hits;
    // Defaults to the first hit; a hit whose name equals the search exactly replaces it. Hits
    // carry no additional fields, so borrow_status stays absent.
    const SymbolSearchHit* chosen = &list.front();
    for (const auto& h : list) {
      if (h.name && *h.name == search) {
        chosen = &h;
        break;
      }
    }
    QUILLMAR_DEBUG_LINE("[search] /api/suggest found: {}", debug::str(chosen->name));
    return Reply::json(symbol_info_json(SymbolInfo{chosen->name.value_or(""), chosen->description.value_or(""), {}}));
  }
  // An empty list and a broker error both go on to the instrument info lookup; they differ only in
  // the debug line.
  if (*hits) {
    QUILLMAR_DEBUG_LINE("[search] /api/suggest returned empty for '{}'", debug::escape_control(search));
  } else {
    QUILLMAR_DEBUG_LINE("[search] /api/suggest failed: {}, trying /api/instruments/info",
                        debug::escape_control(hits->error().display()));
  }

  auto instrument = ctx.runtime.run_blocking([&] { return broker->get_instrument_info(search); });
  if (!instrument) return join_error_reply(instrument.error());
  // A failed lookup answers null rather than an error, so the page gets null for a symbol that
  // nothing found.
  if (!*instrument) {
    QUILLMAR_DEBUG_LINE("[search] REST get_instrument_info failed: {}",
                        debug::escape_control(instrument->error().display()));
    return Reply::null();
  }
  QUILLMAR_DEBUG_LINE("[search] REST instruments/info found: {} additionalFields={}", debug::str((*instrument)->symbol),
                      debug::str((*instrument)->additional_fields));
  return Reply::json(symbol_info_json(info_of(**instrument)));
}

Reply cmd_subscribe_quotes(Context& ctx, Args& args) {
  std::vector<std::string> symbols = args.text_list("symbols");
  if (!args.ok()) return Reply::error(args.error());
  // The success value of subscribe_quotes is not used; the reply on success is null.
  return call_broker(
      ctx, [&](Broker& b) { return b.subscribe_quotes(symbols); }, [] { return Reply::null(); }, "Subscribe failed: ");
}

}  // namespace quillmar::app
