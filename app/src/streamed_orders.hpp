#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/order_list.hpp"
#include "model/records.hpp"

namespace quillmar::app {

// The order versions the event pump applied while a refresh fetched. A refresh's list is as of its
// fetch: an order that the broker's stream changed after the fetch began keeps the stream's version,
// so a list read just before a fill does not put the filled order back to WORKING, on the page or in
// the journal. Everything the fetch read, the stream hears as well (and brings later if it is
// behind), so the state still ends with the latest version of every order.
//
// Kept with the state, under its lock; versions are kept only while a refresh is fetching.
class StreamedOrders {
 public:
  // A refresh begins its fetch; the mark counts the order updates applied so far.
  uint64_t fetch_begun();
  // A refresh that began has applied its lists or dropped them.
  void fetch_ended();
  // The pump applied these orders, an Orders event of `account`, to the state.
  void applied(const std::string& account, const OrderList& orders);
  // The list a refresh of `account` whose fetch began at `mark` applies: each fetched order, or the
  // version the pump applied to that account since, then the orders the pump applied to it since
  // that the fetch does not list, in the order they were applied. The fetched list as it is when
  // the pump applied none since.
  OrderList as_of_now(uint64_t mark, const std::string& account, std::vector<Order> fetched) const;

 private:
  struct Version {
    uint64_t applied = 0;
    std::string account;
    OrderList list;
    size_t index = 0;
  };
  uint64_t applied_ = 0;
  size_t fetching_ = 0;
  // The last version of each order (by account and order id) applied while a refresh fetched.
  std::unordered_map<std::string, Version> latest_;
};

}  // namespace quillmar::app
