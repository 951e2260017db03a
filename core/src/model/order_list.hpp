#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include "model/records.hpp"

namespace quillmar {

// A list of orders that is handed on without copying: an Orders event, the state that applies it
// and the journal batch that records it hold the same orders. It is read-only; `edit` changes a
// copy of its own, so a holder never sees a later change.
class OrderList {
 public:
  using value_type = Order;
  using const_iterator = std::vector<Order>::const_iterator;

  OrderList() = default;
  // Takes the orders over (no copy for a moved vector).
  OrderList(std::vector<Order> orders)  // NOLINT(google-explicit-constructor)
      : list_(orders.empty() ? nullptr : std::make_shared<std::vector<Order>>(std::move(orders))) {}
  OrderList(std::initializer_list<Order> orders) : OrderList(std::vector<Order>(orders)) {}

  const std::vector<Order>& items() const { return list_ ? *list_ : none(); }
  const_iterator begin() const { return items().begin(); }
  const_iterator end() const { return items().end(); }
  size_t size() const { return list_ ? list_->size() : 0; }
  bool empty() const { return size() == 0; }
  const Order& operator[](size_t i) const { return (*list_)[i]; }

  // The orders to change, always a fresh copy: another holder (a journal batch that the logger
  // thread is writing) may still read them, and the count of holders cannot tell that thread's
  // reads apart from a change made here after it let go.
  std::vector<Order>& edit() {
    list_ = list_ ? std::make_shared<std::vector<Order>>(*list_) : std::make_shared<std::vector<Order>>();
    return *list_;
  }
  void clear() { list_.reset(); }

  bool operator==(const OrderList& other) const { return list_ == other.list_ || items() == other.items(); }

 private:
  static const std::vector<Order>& none() {
    static const std::vector<Order> nothing;
    return nothing;
  }
  // Never changed once it is made (see `edit`).
  std::shared_ptr<std::vector<Order>> list_;
};

}  // namespace quillmar
