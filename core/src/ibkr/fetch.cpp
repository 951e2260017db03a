/*
 * Runs one-shot TWS requests and gathers their answers until an end marker or a deadline. The
 * positions and open-orders fetches share `read_to_end`, which turns a request that cannot start,
 * a timeout or a closed stream into a config error after printing a diag line. The account summary
 * has its own looser loop, which keeps whatever it gathered and reports failure only as an absent
 * result. Each fetch sets one deadline for the whole read, not one per answer. Open-order answers
 * keep statuses in a separate map keyed by order id, and `orders_from_answers` pairs them with the
 * orders at the end.
 */
#include "ibkr/fetch.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "config/diag.hpp"
#include "ibkr/mappings.hpp"
#include "tws/wire.hpp"

namespace quillmar::ibkr {

namespace {

using Clock = std::chrono::steady_clock;
using Kind = tws::TwsSubscription::Kind;

// Clamped at zero, so a deadline that has passed gives a 0 ms wait rather than a negative one. For
// example, a 1500 ms timeout with 1600 ms already spent gives 0.
std::chrono::milliseconds left_until(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return std::max(left, std::chrono::milliseconds(0));
}

// Reads a one-shot request's answers, handing each to `take`, until the answer of type End. A
// timeout or a closed connection before it is the fetch's failure, printed as "[ibkr] failed to
// fetch {what}: {}".
template <class End, class Take>
Status read_to_end(Result<tws::TwsSubscription> sub, std::string_view what, std::chrono::milliseconds timeout,
                   Take take) {
  // The diag line keeps the original error text. The returned error is rewrapped as a config error
  // with the same text, whatever kind it had before.
  auto failed = [&](const BrokerError& e) {
    diag_line(fmt::format("[ibkr] failed to fetch {}: {}", what, e.text()));
    return fail(BrokerError::config(e.text()));
  };
  // A request that could not be sent fails the same way, before any wait.
  if (!sub) return failed(sub.error());
  // One deadline bounds the whole read. With a 5 s timeout and answers every 2 s, the third wait
  // gets about 1 s.
  const auto deadline = Clock::now() + timeout;
  while (true) {
    auto n = sub->next(left_until(deadline));
    // Any kind other than Item ends the fetch, and `no_answer` builds the error from that kind and
    // the full timeout. `take` sees every item before the end marker, but never the end marker
    // itself.
    if (n.kind != Kind::Item) return failed(sub->no_answer(n.kind, timeout));
    if (std::holds_alternative<End>(*n.item)) return {};
    take(*n.item);
  }
}

}  // namespace

// A comma goes before each tag except the first, so the first two tags give
// "AccountType,NetLiquidation".
std::string account_summary_tags() {
  std::string out;
  for (auto tag : ACCOUNT_SUMMARY_TAGS) {
    if (!out.empty()) out += ',';
    out.append(tag);
  }
  return out;
}

std::optional<AccountMetrics> fetch_account_summary(const std::shared_ptr<tws::TwsClient>& client,
                                                    std::string_view account_id, std::chrono::milliseconds timeout) {
  // A request that cannot start gives nullopt with no diag line, unlike `read_to_end`.
  auto sub = client->account_summary("All", account_summary_tags());
  if (!sub) return std::nullopt;
  std::unordered_map<std::string, double> values;
  const auto deadline = Clock::now() + timeout;
  while (true) {
    auto n = sub->next(left_until(deadline));
    // A timeout or a closed stream stops reading but keeps the values gathered so far.
    if (n.kind != Kind::Item) break;
    if (auto row = std::get_if<tws::AccountSummaryRow>(&*n.item)) {
      if (row->account != account_id) continue;
      if (auto v = tws::parse_double(row->value)) values[row->tag] = *v;
      continue;
    }
    // The end marker, or TWS's error for this request.
    break;
  }
  // Nullopt only when no numeric row of this account arrived. Otherwise each of the nine fields
  // below is set only if its tag came.
  if (values.empty()) return std::nullopt;
  auto get = [&](const char* tag) -> std::optional<double> {
    auto it = values.find(tag);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
  AccountMetrics m;
  m.available_funds = get("AvailableFunds");
  m.open_pl = get("UnrealizedPnL");
  m.equity = get("EquityWithLoanValue");
  m.initial_margin = get("InitMarginReq");
  m.maintenance_margin = get("MaintMarginReq");
  m.net_liquidation = get("NetLiquidation");
  m.cash_without_loan = get("TotalCashValue");
  m.stock_buying_power = get("BuyingPower");
  m.day_closed_pl = get("RealizedPnL");
  return m;
}

Result<std::vector<Position>> fetch_positions(const std::shared_ptr<tws::TwsClient>& client,
                                              std::string_view account_id, std::chrono::milliseconds timeout) {
  std::vector<Position> out;
  // Rows of other accounts and zero quantities are dropped.
  auto read = read_to_end<tws::PositionEnd>(client->positions(), "positions", timeout, [&](const tws::Incoming& m) {
    auto row = std::get_if<tws::PositionRow>(&m);
    if (row && row->account == account_id && row->position != 0) out.push_back(position_from_ibkr(*row));
  });
  // On failure, positions already collected are discarded.
  if (!read) return fail(read.error());
  return out;
}

// An order whose id has no status gets nullopt, so `order_from_ibkr` falls back to the status text
// on the open order itself.
std::vector<Order> orders_from_answers(const OpenOrderAnswers& answers) {
  std::vector<Order> out;
  out.reserve(answers.open_orders.size());
  for (const auto& open : answers.open_orders) {
    auto status = answers.statuses.find(open.order_id);
    out.push_back(order_from_ibkr(open, status == answers.statuses.end() ? std::nullopt : std::optional(status->second)));
  }
  return out;
}

Result<OpenOrderAnswers> fetch_open_order_answers(const std::shared_ptr<tws::TwsClient>& client,
                                                  std::chrono::milliseconds timeout) {
  OpenOrderAnswers answers;
  // `insert_or_assign` lets a later status replace an earlier one for the same id. Open orders are
  // appended, so one id sent twice appears twice.
  auto read = read_to_end<tws::OpenOrderEnd>(client->all_open_orders(), "open orders", timeout, [&](const tws::Incoming& m) {
    if (auto s = std::get_if<tws::OrderStatus>(&m)) {
      answers.statuses.insert_or_assign(s->order_id, *s);
    } else if (auto o = std::get_if<tws::OpenOrder>(&m)) {
      answers.open_orders.push_back(*o);
    }
  });
  if (!read) return fail(read.error());
  return answers;
}

Result<std::vector<Order>> fetch_open_orders(const std::shared_ptr<tws::TwsClient>& client,
                                             std::chrono::milliseconds timeout) {
  auto answers = fetch_open_order_answers(client, timeout);
  if (!answers) return fail(answers.error());
  return orders_from_answers(*answers);
}

}  // namespace quillmar::ibkr
