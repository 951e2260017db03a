/*
 * Implements the broker interface over a TWS client connection. The client pointer, the current
 * account id and the map from placed order ids to symbols each have their own lock. Calls copy the
 * client out through require_client, so a disconnect that clears it does not pull the connection
 * from under a call already running. Orders are checked field by field before an id is taken or
 * anything is sent, and a cancel waits within options_.cancel_wait for TWS to confirm or refuse
 * it. Quote, depth, time-and-sales and order-history requests succeed without sending anything,
 * and short locates always fail.
 */
#include "ibkr/broker.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "config/diag.hpp"
#include "ibkr/fetch.hpp"
#include "ibkr/mappings.hpp"
#include "tws/wire.hpp"

namespace quillmar::ibkr {

namespace {

using Clock = std::chrono::steady_clock;
using Kind = tws::TwsSubscription::Kind;

// TWS's order-id errors that refuse a cancel: not found, not cancellable (10148, and 161 for an
// order not in a cancellable state).
bool cancel_refused(const tws::Notice& n) {
  // Code 202 counts as a refusal only when notice_reason finds a reason in its message.
  if (n.code == 10147 || n.code == 10148 || n.code == 161) return true;
  return n.code == 202 && notice_reason(n.message).has_value();
}

}  // namespace

IbkrBroker::IbkrBroker(std::shared_ptr<std::atomic<bool>> shutdown, std::shared_ptr<tws::TwsClient> client,
                       std::string account_id, IbkrOptions options)
    : shutdown_(std::move(shutdown)),
      client_(std::move(client)),
      account_id_(std::move(account_id)),
      options_(options) {}

// Returns a copy of the shared pointer, so the calling method keeps the client alive even if
// disconnect clears client_ in the meantime.
Result<std::shared_ptr<tws::TwsClient>> IbkrBroker::require_client() const {
  std::lock_guard<std::mutex> lock(client_mutex_);
  if (!client_) return fail(BrokerError::config("IBKR client disconnected"));
  return client_;
}

std::string IbkrBroker::account_id() const {
  std::shared_lock<std::shared_mutex> lock(account_mutex_);
  return account_id_;
}

// Looks up the symbol that place_order recorded for this order id.
std::optional<std::string> IbkrBroker::placed_symbol(int32_t order_id) const {
  std::lock_guard<std::mutex> lock(placed_mutex_);
  auto it = placed_symbols_.find(order_id);
  if (it == placed_symbols_.end()) return std::nullopt;
  return it->second;
}

Result<std::string> IbkrBroker::place_order(std::string_view symbol, std::string_view side, std::string_view order_type,
                                            double quantity, std::optional<double> limit_price, std::optional<double>,
                                            std::string_view time_in_force, const std::optional<std::string>&,
                                            const std::optional<std::string>&) {
  // 1. The arguments, before anything is sent.
  auto action = order_action(side);
  if (!action) return fail(BrokerError::config(fmt::format("Unsupported side: {}", side)));
  tws::OrderRequest order;
  order.action = *action;
  order.total_quantity = quantity;
  if (order_type == "MARKET") {
    order.order_type = "MKT";
  } else if (order_type == "LIMIT") {
    if (!limit_price) return fail(BrokerError::config("Limit price required for LIMIT orders"));
    order.order_type = "LMT";
    order.limit_price = limit_price;
  } else {
    return fail(BrokerError::config(fmt::format("Unsupported order type: {}", order_type)));
  }
  auto tif = order_tif(time_in_force);
  if (!tif) return fail(BrokerError::config(fmt::format("Unsupported time in force: {}", time_in_force)));
  order.tif = *tif;
  // Read once under the shared lock, so a concurrent switch_account cannot change the account
  // between the check and the submit.
  order.account = account_id();
  // Both texts are checked before an order id is taken, so a bad symbol or account uses up no id.
  for (auto [what, text] : {std::pair<std::string_view, std::string_view>{"symbol", symbol}, {"account", order.account}}) {
    if (auto ok = tws::check_text_field(what, text); !ok) {
      return fail(BrokerError::config(fmt::format("Failed to place order: {}", ok.error().text())));
    }
  }

  // 2. The order id and the submit.
  auto client = require_client();
  if (!client) return fail(client.error());
  // An id is taken only after every argument has been checked. An empty result means the client
  // has no valid id left.
  const auto order_id = (*client)->next_order_id();
  if (!order_id) return fail(BrokerError::config("Failed to place order: no valid order id is left"));
  {
    // Recorded before the submit, so the symbol is known for any status that arrives for this id.
    // The entry stays even if the submit then fails.
    std::lock_guard<std::mutex> lock(placed_mutex_);
    placed_symbols_[*order_id] = std::string(symbol);
  }
  if (auto sent = (*client)->place_order(*order_id, stock_contract(symbol), order); !sent) {
    return fail(BrokerError::config(fmt::format("Failed to place order: {}", sent.error().text())));
  }
  return fmt::format("Order {} submitted", *order_id);
}

Result<std::string> IbkrBroker::cancel_order(std::string_view, std::string_view order_id_text) {
  auto order_id = parse_order_id(order_id_text);
  if (!order_id) return fail(BrokerError::config(fmt::format("Invalid order ID: {}", order_id_text)));
  auto client = require_client();
  if (!client) return fail(client.error());
  // The returned subscription delivers the statuses and notices that follow the cancel.
  auto sub = (*client)->cancel_order(*order_id, "");
  if (!sub) return fail(BrokerError::config(fmt::format("Failed to cancel order: {}", sub.error().text())));
  // Drops this call's copy of the client, which the wait below does not need, so a disconnect can
  // release the connection while the loop runs.
  client->reset();

  // TWS confirms with a Cancelled status or refuses with an order-id error; anything else is
  // skipped. The wait is bounded and ends early on disconnect.
  const auto deadline = Clock::now() + options_.cancel_wait;
  // Waiting in 50 ms slices limits how long a disconnect goes unnoticed. Example: a 2 s
  // cancel_wait gives about 40 slices when nothing arrives.
  const auto slice = std::chrono::milliseconds(50);
  while (true) {
    if (stopping()) return fail(BrokerError::config("IBKR client disconnected"));
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      return fail(BrokerError::config(
          fmt::format("Cancel of order {} not confirmed within {}", *order_id, tws::duration_text(options_.cancel_wait))));
    }
    // min(left, slice) shortens the last wait so it never runs past the deadline.
    auto n = sub->next(std::min(left, slice));
    if (n.kind == Kind::Timeout) continue;
    if (n.kind == Kind::Ended) {
      if (stopping()) return fail(BrokerError::config("IBKR client disconnected"));
      return fail(BrokerError::config(fmt::format("Failed to cancel order: {}", sub->no_answer(n.kind, left).text())));
    }
    // Past Timeout and Ended, the notice carries an item. Any other status keeps the loop waiting.
    if (auto s = std::get_if<tws::OrderStatus>(&*n.item)) {
      if (s->status == "Cancelled" || s->status == "ApiCancelled") return fmt::format("Order {} cancelled", *order_id);
    } else if (auto notice = std::get_if<tws::Notice>(&*n.item)) {
      if (cancel_refused(*notice)) {
        return fail(BrokerError::config(fmt::format("Failed to cancel order: {}", notice->message)));
      }
    }
  }
}

Result<std::string> IbkrBroker::close_position(std::string_view, std::string_view symbol) {
  // Always fails, because this broker closes positions only through close_symbol_position.
  return fail(BrokerError::config(fmt::format("Use close_symbol_position for {} instead", symbol)));
}

Result<std::vector<SymbolSearchHit>> IbkrBroker::search_symbol(std::string_view query) {
  auto client = require_client();
  if (!client) return fail(client.error());
  auto found = (*client)->matching_symbols(query);
  if (!found) return fail(BrokerError::config(fmt::format("Symbol search failed: {}", found.error().text())));
  std::vector<SymbolSearchHit> hits;
  hits.reserve(found->size());
  for (const auto& d : *found) hits.push_back(symbol_hit(d));
  return hits;
}

Result<Instrument> IbkrBroker::get_instrument_info(std::string_view symbol) {
  auto client = require_client();
  if (!client) return fail(client.error());
  auto details = (*client)->contract_details(stock_contract(symbol));
  if (!details) return fail(BrokerError::config(fmt::format("Contract details failed: {}", details.error().text())));
  // When several contracts match, the first one TWS returned is used.
  if (details->empty()) return fail(BrokerError::config(fmt::format("No contract found for {}", symbol)));
  return instrument_from_details(details->front());
}

Status IbkrBroker::switch_account(std::string_view account_id) {
  // Exclusive lock, so readers in account_id() see either the old id or the new one. Nothing is
  // sent to TWS.
  std::unique_lock<std::shared_mutex> lock(account_mutex_);
  account_id_ = std::string(account_id);
  return {};
}

// Succeeds without subscribing to anything.
Status IbkrBroker::subscribe_quotes(const std::vector<std::string>&) { return {}; }
Status IbkrBroker::subscribe_depth(const std::vector<std::string>&, const std::vector<std::string>&) { return {}; }
Status IbkrBroker::subscribe_time_and_sales(const std::vector<std::string>&, const std::vector<std::string>&) {
  return {};
}

Result<std::vector<Position>> IbkrBroker::get_positions() {
  auto client = require_client();
  if (!client) return fail(client.error());
  // Positions are fetched for the account current at this call, using the client's request
  // timeout.
  auto positions = fetch_positions(*client, account_id(), options_.client.request_timeout);
  if (!positions) return fail(BrokerError::config(fmt::format("Failed to fetch positions: {}", positions.error().text())));
  return positions;
}

Result<std::vector<Order>> IbkrBroker::get_orders() {
  auto client = require_client();
  if (!client) return fail(client.error());
  // Open orders are fetched for the whole connection; no account is passed here.
  auto orders = fetch_open_orders(*client, options_.client.request_timeout);
  if (!orders) return fail(BrokerError::config(fmt::format("Failed to fetch open orders: {}", orders.error().text())));
  return orders;
}

std::string IbkrBroker::name() const { return "ibkr"; }

Status IbkrBroker::request_order_history(int64_t, int64_t) { return {}; }

Status IbkrBroker::request_short_locate(std::string_view, int64_t, std::string_view) {
  return fail(BrokerError::http("Short locate not supported"));
}
Status IbkrBroker::accept_short_locate(std::string_view) { return fail(BrokerError::http("Short locate not supported")); }
Status IbkrBroker::decline_short_locate(std::string_view) { return fail(BrokerError::http("Short locate not supported")); }

void IbkrBroker::disconnect() {
  diag_line("[ibkr] disconnect: setting shutdown flag");
  shutdown_->store(true);
  std::shared_ptr<tws::TwsClient> taken;
  {
    std::lock_guard<std::mutex> lock(client_mutex_);
    // Moved out under the lock, so only one disconnect call receives the client. A second call
    // finds it empty and logs that instead.
    taken = std::move(client_);
    client_.reset();
  }
  if (taken) {
    // Released outside the lock: the last copy closes the connection and joins its thread.
    taken.reset();
    diag_line("[ibkr] disconnect: client dropped, subscriptions will unblock");
  } else {
    diag_line("[ibkr] disconnect: client already gone");
  }
}

}  // namespace quillmar::ibkr
