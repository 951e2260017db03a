/*
 * Applies broker events to AppState through a visitor with one overload per event type, each
 * reporting whether the page snapshot may have changed. Account changes reset positions and orders
 * and restore cached metrics. Orders and positions that arrive before any account is current are
 * buffered per account and applied when an Accounts event makes that account current. Prices and
 * short-locate requests are merged field by field, and instruments go through InstrumentList's
 * merge.
 */
#include "state/app_state.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "config/diag.hpp"
#include "model/debug_format.hpp"

namespace quillmar {
namespace {

// Texts from the platform printed plainly ({}) must not break a diagnostic line in two.
std::string plain(std::string_view s) { return debug::escape_control(s); }

// Returns a copy of the last metrics seen for that account, or nothing when none have arrived yet.
std::optional<AccountMetrics> cached_metrics(const AppState& state, const std::string& account_id) {
  auto it = state.metrics_by_account.find(account_id);
  if (it == state.metrics_by_account.end()) return std::nullopt;
  return it->second;
}

// Positions without a symbol take it from the first known instrument whose id is the key's
// instrument id.
void fill_symbols(std::vector<Position>& positions, InstrumentList& instruments) {
  for (auto& p : positions) {
    // Skips positions that already have a symbol or lack a key or instrument id, so an existing
    // symbol is never overwritten.
    if (p.symbol || !p.position_key || !p.position_key->instrument_id) continue;
    if (const Instrument* i = instruments.first_with_id(*p.position_key->instrument_id)) p.symbol = i->symbol;
  }
}

// Copies only the fields that f marks as carried; every other field, the id included, keeps its
// stored value.
void merge_short_locate(ShortLocateRequest& stored, ShortLocateRequest&& update, const events::ShortLocateFields& f) {
  if (f.symbol) stored.symbol = std::move(update.symbol);
  if (f.destination) stored.destination = std::move(update.destination);
  if (f.requested_quantity) stored.requested_quantity = update.requested_quantity;
  if (f.status) stored.status = update.status;
  if (f.quote) stored.quote = std::move(update.quote);
  if (f.created_at) stored.created_at = std::move(update.created_at);
}

class Applier {
 public:
  explicit Applier(AppState& s) : s_(s) {}

  bool operator()(events::Accounts& e) {
    std::optional<std::string> old_id = s_.current_account_id();
    std::optional<std::string> new_id;
    if (e.current_account) new_id = e.current_account->id;
    QUILLMAR_DEBUG_LINE("[state] ACCOUNTS: old_current={} new_current={} available={}", debug::str(old_id),
                        debug::str(new_id), e.available_accounts.size());
    // Only a real change of account clears positions and orders; an Accounts event repeating the
    // same current account keeps them. Metrics fall back to the cache for the new id, or to
    // nothing when no account is current.
    if (old_id != new_id) {
      s_.metrics = new_id ? cached_metrics(s_, *new_id) : std::nullopt;
      s_.positions.clear();
      s_.orders.clear();
      QUILLMAR_DEBUG_LINE("[state] Account changed — metrics_cached={}", s_.metrics.has_value());
    }
    s_.current_account = std::move(e.current_account);
    s_.accounts = std::move(e.available_accounts);
    if (s_.current_account) {
      const std::string id = s_.current_account->id;
      // Lists buffered while no account was current are taken out of their map and applied now;
      // positions get symbols from the instruments known by this time.
      if (auto it = s_.pending_positions.find(id); it != s_.pending_positions.end()) {
        std::vector<Position> buffered = std::move(it->second);
        s_.pending_positions.erase(it);
        fill_symbols(buffered, s_.instruments);
        QUILLMAR_DEBUG_LINE("[state] Applying {} buffered positions for account {}", buffered.size(), plain(id));
        s_.positions = std::move(buffered);
      }
      if (auto it = s_.pending_orders.find(id); it != s_.pending_orders.end()) {
        OrderList buffered = std::move(it->second);
        s_.pending_orders.erase(it);
        QUILLMAR_DEBUG_LINE("[state] Applying {} buffered orders for account {}", buffered.size(), plain(id));
        s_.orders = std::move(buffered);
      }
    }
    // Always reports a change, since the account list itself is in the snapshot.
    return true;
  }

  bool operator()(events::AccountSwitched& e) {
    std::optional<std::string> old_id = s_.current_account_id();
    QUILLMAR_DEBUG_LINE("[state] ACCOUNT_SWITCHED: old={} new={}", debug::str(old_id), plain(e.account_id));
    const Account* found = nullptr;
    for (const auto& a : s_.accounts) {
      if (a.id == e.account_id) {
        found = &a;
        break;
      }
    }
    // Switching to an id that is not in the accounts list changes nothing and reports no change.
    if (found == nullptr) {
      QUILLMAR_DEBUG_LINE("[state] ACCOUNT_SWITCHED: account {} not found in accounts list", plain(e.account_id));
      return false;
    }
    // Switching to the account already current still refreshes metrics from the cache but keeps
    // its positions and orders.
    const bool same = old_id && *old_id == e.account_id;
    s_.current_account = *found;
    s_.metrics = cached_metrics(s_, e.account_id);
    if (!same) {
      s_.positions.clear();
      s_.orders.clear();
    }
    QUILLMAR_DEBUG_LINE("[state] Switched to account {}, same={}, metrics_cached={}", plain(e.account_id), same,
                        s_.metrics.has_value());
    return true;
  }

  bool operator()(events::AccountMetrics& e) {
    const bool matches = s_.account_matches(e.account_id);
    QUILLMAR_DEBUG_LINE("[state] ACCOUNT_METRICS accountId={} current={} matches={}", debug::str(e.account_id),
                        debug::str(s_.current_account_id()), matches);
    // Metrics are cached under any non-empty id, even for accounts that are not current, so a
    // later switch can show them at once. Metrics with an empty id are applied only while no
    // account is current.
    if (!e.account_id.empty()) s_.metrics_by_account.insert_or_assign(e.account_id, e.metrics);
    if (matches) {
      QUILLMAR_DEBUG_LINE("[state] Metrics values: equity={} bp={} openPl={} dayRpl={}", debug::str(e.metrics.equity),
                          debug::str(e.metrics.stock_buying_power), debug::str(e.metrics.open_pl),
                          debug::str(e.metrics.day_closed_pl));
      s_.metrics = std::move(e.metrics);
    }
    return matches;
  }

  bool operator()(events::Orders& e) {
    // With no current account, a list with an id is kept for that account, replacing any earlier
    // one, and no change is reported. A list without an id falls through and is applied directly,
    // since account_matches is true without an account.
    if (!s_.current_account && !e.account_id.empty()) {
      s_.pending_orders.insert_or_assign(std::move(e.account_id), std::move(e.orders));
      return false;
    }
    if (!s_.account_matches(e.account_id)) return false;
    s_.orders = std::move(e.orders);
    // A list buffered before this account became current is older than the one just applied; a
    // later Accounts event must not bring it back.
    if (s_.current_account) s_.pending_orders.erase(s_.current_account->id);
    return true;
  }

  bool operator()(events::Positions& e) {
    if (!s_.current_account && !e.account_id.empty()) {
      s_.pending_positions.insert_or_assign(std::move(e.account_id), std::move(e.positions));
      return false;
    }
    if (!s_.account_matches(e.account_id)) return false;
    fill_symbols(e.positions, s_.instruments);
    s_.positions = std::move(e.positions);
    if (s_.current_account) s_.pending_positions.erase(s_.current_account->id);
    return true;
  }

  bool operator()(events::Instruments& e) {
    for (auto& instrument : e.instruments) {
      QUILLMAR_DEBUG_LINE("[state] INSTRUMENT sym={} additionalFields={}", debug::str(instrument.symbol),
                          debug::str(instrument.additional_fields));
      s_.instruments.merge(std::move(instrument));
    }
    return true;
  }

  bool operator()(events::PriceUpdate& e) {
    PriceQuote& q = e.quote;
    QUILLMAR_DEBUG_LINE("[state] PRICE_UPDATE symbol={} bid={} ask={} last={}", plain(q.symbol), debug::str(q.bid),
                        debug::str(q.ask), debug::str(q.last));
    // try_emplace creates an empty quote the first time a symbol is seen. Each field then changes
    // only when the update carries it, so a bid-only tick keeps the stored ask and last.
    auto [it, inserted] = s_.prices.try_emplace(q.symbol);
    PriceQuote& stored = it->second;
    if (inserted) stored.symbol = q.symbol;
    if (q.bid) stored.bid = q.bid;
    if (q.ask) stored.ask = q.ask;
    if (q.last) stored.last = q.last;
    if (q.timestamp) stored.timestamp = q.timestamp;
    if (q.volume) stored.volume = q.volume;
    return true;
  }

  bool operator()(events::ShortLocateDestinations& e) {
    QUILLMAR_DEBUG_LINE("[state] SHORT_LOCATE_DESTINATIONS: {}", debug::str(e.destinations));
    s_.short_locate_destinations = std::move(e.destinations);
    // Destinations are not in the page snapshot, so no change is reported; default routes and user
    // settings below follow the same rule.
    return false;
  }

  bool operator()(events::ShortLocateUpdate& e) {
    ShortLocateRequest& r = e.request;
    QUILLMAR_DEBUG_LINE("[state] SHORT_LOCATE_UPDATE: id={} symbol={} status={}", plain(r.id), plain(r.symbol),
                        debug::str(r.status));
    // Requests are matched by id with a linear scan; an unknown id is appended, keeping arrival
    // order.
    for (auto& stored : s_.short_locate_requests) {
      if (stored.id != r.id) continue;
      // A partial update changes only what it carries; the rest keeps the stored values.
      if (e.carried) {
        merge_short_locate(stored, std::move(r), *e.carried);
      } else {
        stored = std::move(r);
      }
      return true;
    }
    s_.short_locate_requests.push_back(std::move(r));
    return true;
  }

  bool operator()(events::OrderRejection& e) {
    QUILLMAR_DEBUG_LINE("[state] ORDER_REJECTION: code={} symbol={} reason={}", plain(e.order_code), plain(e.symbol),
                        plain(e.reason));
    auto rejected = [&](const Order& o) {
      // An order counts as rejected when its code or id equals the event's code, or when a symbol
      // is given and the order is already REJECTED for that symbol. Empty event fields match
      // nothing.
      bool by_code = !e.order_code.empty() && (o.order_code == e.order_code || o.order_id == e.order_code);
      bool by_symbol = !e.symbol.empty() && o.instrument == e.symbol && o.status == "REJECTED";
      return by_code || by_symbol;
    };
    // The list may be shared with the journal: it is copied only when an order is to change.
    if (std::none_of(s_.orders.begin(), s_.orders.end(), rejected)) return false;
    for (auto& o : s_.orders.edit()) {
      if (rejected(o)) o.reject_reason = e.reason;
    }
    return true;
  }

  bool operator()(events::DefaultRoutes& e) {
    QUILLMAR_DEBUG_LINE("[state] DEFAULT_ROUTES: {}", debug::str(e.routes));
    s_.default_routes = std::move(e.routes);
    return false;
  }

  bool operator()(events::UserSettings& e) {
    QUILLMAR_DEBUG_LINE("[state] USER_SETTINGS: {} keys", e.settings.size());
    s_.user_settings = std::move(e.settings);
    return false;
  }

  // Depth, trade and heartbeat events leave the state untouched.
  bool operator()(events::DepthUpdate&) { return false; }
  bool operator()(events::Trade&) { return false; }
  bool operator()(events::Heartbeat&) { return false; }

 private:
  AppState& s_;
};

}  // namespace

// std::visit picks the overload for the event's alternative; the event is taken by value so the
// handlers can move its contents into the state.
bool AppState::apply(BrokerEvent event) { return std::visit(Applier(*this), event); }

std::optional<std::string> AppState::current_account_id() const {
  if (!current_account) return std::nullopt;
  return current_account->id;
}

bool AppState::has_default_stock_route() const {
  if (!current_account) return false;
  return user_settings.contains(fmt::format("DEFAULT_ORDER_ROUTE_{} {}", current_account->id, "STOCK"));
}

bool AppState::account_matches(const std::string& account_id) const {
  // Without a current account every id matches, which lets the handlers accept data before any
  // account is current.
  if (!current_account) return true;
  return !account_id.empty() && account_id == current_account->id;
}

}  // namespace quillmar
