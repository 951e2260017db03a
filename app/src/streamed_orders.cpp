/*
 * Keeps, while any refresh is fetching, the newest streamed version of each order, keyed by
 * account and order id. A refresh records a mark when its fetch begins, and the pump reports each
 * applied Orders event. When the fetch ends, the mark decides which fetched orders give way to
 * newer streamed versions and which streamed orders are appended.
 */
#include "streamed_orders.hpp"

#include <algorithm>
#include <optional>
#include <unordered_set>
#include <utility>

namespace quillmar::app {

namespace {

// An order's identity: its account and its order id (none without an id).
std::optional<std::string> key(const Order& o) {
  // Orders without an id have no key, so they are neither tracked nor matched; a missing account
  // counts as empty.
  if (!o.order_id) return std::nullopt;
  std::string k = o.account.value_or("");
  // The NUL separator keeps account "AB" with id "C" apart from account "A" with id "BC".
  k += '\0';
  k += *o.order_id;
  return k;
}

}  // namespace

uint64_t StreamedOrders::fetch_begun() {
  ++fetching_;
  return applied_;
}

void StreamedOrders::fetch_ended() {
  if (fetching_ == 0) return;
  // Versions are cleared only when the last of several overlapping fetches ends; an end with no
  // fetch begun is ignored.
  if (--fetching_ == 0) latest_.clear();
}

void StreamedOrders::applied(const std::string& account, const OrderList& orders) {
  ++applied_;
  // The counter advances even with no fetch running, so marks taken later still compare correctly.
  if (fetching_ == 0) return;
  for (size_t i = 0; i < orders.size(); ++i) {
    if (auto k = key(orders[i])) latest_.insert_or_assign(std::move(*k), Version{applied_, account, orders, i});
  }
}

OrderList StreamedOrders::as_of_now(uint64_t mark, const std::string& account, std::vector<Order> fetched) const {
  if (applied_ == mark) return OrderList(std::move(fetched));
  auto since_mark = [&](const Version& v) { return v.applied > mark && v.account == account; };
  std::unordered_set<std::string> listed;
  for (auto& o : fetched) {
    auto k = key(o);
    if (!k) continue;
    auto it = latest_.find(*k);
    if (it != latest_.end() && since_mark(it->second)) o = it->second.list[it->second.index];
    listed.insert(std::move(*k));
  }
  std::vector<const Version*> since;
  for (const auto& [k, v] : latest_) {
    if (since_mark(v) && !listed.contains(k)) since.push_back(&v);
  }
  // Applied order first, then position within the event: versions at (4,1), (3,0), (4,0) come out
  // as (3,0), (4,0), (4,1).
  std::sort(since.begin(), since.end(), [](const Version* a, const Version* b) {
    return a->applied != b->applied ? a->applied < b->applied : a->index < b->index;
  });
  for (const Version* v : since) fetched.push_back(v->list[v->index]);
  return OrderList(std::move(fetched));
}

}  // namespace quillmar::app
