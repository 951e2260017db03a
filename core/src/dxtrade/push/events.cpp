/*
 * Turns decoded push messages into broker events and applies them to the application state.
 * push_message_to_events visits the message variant and maps each kind to zero or more events,
 * using the quote, ladder and time-and-sale helpers for list bodies. apply_push_message hands
 * those events to AppState::apply in the order they were produced. Messages are taken by value and
 * their contents moved out.
 */
#include "dxtrade/push/events.hpp"

#include <type_traits>
#include <utility>

namespace quillmar::dxtrade {

Account account_from_dxtrade(DxTradeAccount account) {
  Account out;
  // The id may be any JSON value, so json_value_to_string turns it into text; the other members
  // are moved or copied as they are.
  out.id = json::json_value_to_string(account.id);
  out.account_code = std::move(account.account_code);
  out.paper_money = account.paper_money;
  out.cash_type = std::move(account.cash_type);
  out.trade_asset_types = std::move(account.trade_asset_types);
  out.currency = std::move(account.currency);
  return out;
}

std::vector<BrokerEvent> price_update_events(std::vector<PriceQuote> quotes) {
  std::vector<BrokerEvent> out;
  out.reserve(quotes.size());
  // Each quote becomes its own PriceUpdate, so an empty list gives no events.
  for (auto& q : quotes) out.emplace_back(events::PriceUpdate{std::move(q)});
  return out;
}

namespace {

// Converts bid or ask levels in their order, keeping each level's price and size and one
// DepthVenue per market-maker entry with its exchange code and size.
std::vector<DepthLevel> depth_levels(std::vector<LadderLevelWire>&& levels) {
  std::vector<DepthLevel> out;
  out.reserve(levels.size());
  for (auto& level : levels) {
    DepthLevel d;
    d.price = level.price;
    d.size = level.size;
    d.venues.reserve(level.market_maker_tos.size());
    for (auto& venue : level.market_maker_tos) d.venues.push_back(DepthVenue{std::move(venue.exchange_code), venue.size});
    out.push_back(std::move(d));
  }
  return out;
}

}  // namespace

std::vector<BrokerEvent> ladder_depth_events(std::vector<LadderBookWire> books) {
  std::vector<BrokerEvent> out;
  for (auto& book : books) {
    // Books with any other model filter, an empty one included, give no event.
    if (book.order_book_symbol.model_filter != "ORDER") continue;
    out.emplace_back(events::DepthUpdate{std::move(book.order_book_symbol.symbol), depth_levels(std::move(book.bids)),
                                         depth_levels(std::move(book.asks))});
  }
  return out;
}

std::vector<BrokerEvent> time_and_sale_events(std::vector<TimeAndSaleSymbolWire> symbols) {
  std::vector<BrokerEvent> out;
  for (auto& s : symbols) {
    for (auto& e : s.list) {
      // The symbol is copied rather than moved because every print of that symbol shares it, so a
      // symbol with three prints yields three Trade events with the same symbol; a missing
      // exchange code becomes an empty string.
      out.emplace_back(events::Trade{s.symbol, e.time, e.price, e.size, e.exchange_code.value_or(std::string())});
    }
  }
  return out;
}

std::vector<BrokerEvent> push_message_to_events(PushMessage message) {
  return std::visit(
      [](auto&& m) -> std::vector<BrokerEvent> {
        using T = std::decay_t<decltype(m)>;
        std::vector<BrokerEvent> out;
        // The if-constexpr chain picks a mapping for each variant alternative at compile time, and
        // the static_assert at the end stops the build if any alternative other than Unhandled has
        // no branch.
        if constexpr (std::is_same_v<T, msg::Accounts>) {
          events::Accounts e;
          if (m.body.current_account) e.current_account = account_from_dxtrade(std::move(*m.body.current_account));
          e.available_accounts.reserve(m.body.available_accounts.size());
          for (auto& a : m.body.available_accounts) e.available_accounts.push_back(account_from_dxtrade(std::move(a)));
          out.emplace_back(std::move(e));
        } else if constexpr (std::is_same_v<T, msg::AccountSwitched>) {
          out.emplace_back(events::AccountSwitched{std::move(m.account_id)});
        } else if constexpr (std::is_same_v<T, msg::AccountMetrics>) {
          out.emplace_back(events::AccountMetrics{std::move(m.account_id), std::move(m.metrics)});
        } else if constexpr (std::is_same_v<T, msg::Orders>) {
          out.emplace_back(events::Orders{std::move(m.account_id), std::move(m.orders)});
        } else if constexpr (std::is_same_v<T, msg::Positions>) {
          out.emplace_back(events::Positions{std::move(m.account_id), std::move(m.positions)});
        } else if constexpr (std::is_same_v<T, msg::Instruments>) {
          out.emplace_back(events::Instruments{std::move(m.instruments)});
        } else if constexpr (std::is_same_v<T, msg::Quotes> || std::is_same_v<T, msg::Trades> ||
                             std::is_same_v<T, msg::Summaries>) {
          // Quotes, trades and summaries all carry quote records, and each record becomes a
          // PriceUpdate.
          out = price_update_events(std::move(m.quotes));
        } else if constexpr (std::is_same_v<T, msg::ShortLocateDestinations>) {
          out.emplace_back(events::ShortLocateDestinations{std::move(m.destinations)});
        } else if constexpr (std::is_same_v<T, msg::ShortLocateUpdate>) {
          out.emplace_back(events::ShortLocateUpdate{std::move(m.request), m.carried});
        } else if constexpr (std::is_same_v<T, msg::ShortLocateOrders>) {
          out.reserve(m.requests.size());
          // Each request of a ShortLocateOrders message becomes a ShortLocateUpdate with no
          // carried value, unlike the single update above, which passes on its own.
          for (auto& r : m.requests) out.emplace_back(events::ShortLocateUpdate{std::move(r), std::nullopt});
        } else if constexpr (std::is_same_v<T, msg::DefaultRoutes>) {
          out.emplace_back(events::DefaultRoutes{std::move(m.routes)});
        } else if constexpr (std::is_same_v<T, msg::UserSettings>) {
          out.emplace_back(events::UserSettings{std::move(m.settings)});
        } else if constexpr (std::is_same_v<T, msg::Ladder>) {
          out = ladder_depth_events(std::move(m.books));
        } else if constexpr (std::is_same_v<T, msg::TimeAndSale>) {
          out = time_and_sale_events(std::move(m.symbols));
        } else if constexpr (std::is_same_v<T, msg::OrderRejections>) {
          out.reserve(m.notices.size());
          for (auto& n : m.notices) {
            // One OrderRejection per notice, in notice order.
            out.emplace_back(events::OrderRejection{std::move(n.order_code), std::move(n.symbol), std::move(n.reason)});
          }
        } else {
          // Unhandled: nothing the program can use.
          static_assert(std::is_same_v<T, msg::Unhandled>, "every push message variant needs its events");
        }
        return out;
      },
      std::move(message));
}

void apply_push_message(AppState& state, PushMessage message) {
  // Events are applied one at a time in the order produced; an Unhandled message applies nothing.
  for (auto& event : push_message_to_events(std::move(message))) state.apply(std::move(event));
}

}  // namespace quillmar::dxtrade
