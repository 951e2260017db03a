/*
 * Keeps instruments unique by symbol in a vector, with a lazily built index from symbol, and from
 * id, to positions. Copies take only the items and mark the index stale. Moves take the index and
 * leave the source empty with a valid empty index. ensure_index rebuilds the index on demand
 * before merge and first_with_id, and an exception during indexing or merging drops the index so
 * the next use rebuilds it.
 */
#include "state/instrument_list.hpp"

#include <algorithm>
#include <utility>

namespace quillmar {

InstrumentList::InstrumentList(std::initializer_list<Instrument> instruments) {
  for (const auto& i : instruments) merge(i);
}

InstrumentList::InstrumentList(std::vector<Instrument> instruments) {
  for (auto& i : instruments) merge(std::move(i));
}

InstrumentList::InstrumentList(const InstrumentList& other) : items_(other.items_), indexed_(false) {}

InstrumentList& InstrumentList::operator=(const InstrumentList& other) {
  if (this != &other) {
    items_ = other.items_;
    drop_index();
  }
  return *this;
}

InstrumentList::InstrumentList(InstrumentList&& other) noexcept
    : items_(std::move(other.items_)),
      indexed_(other.indexed_),
      by_symbol_(std::move(other.by_symbol_)),
      without_symbol_(other.without_symbol_),
      by_id_(std::move(other.by_id_)) {
  other.items_.clear();
  other.drop_index();
  // An empty list's empty index is correct, so the source can be marked indexed without a rebuild.
  other.indexed_ = true;
}

InstrumentList& InstrumentList::operator=(InstrumentList&& other) noexcept {
  if (this != &other) {
    items_ = std::move(other.items_);
    indexed_ = other.indexed_;
    by_symbol_ = std::move(other.by_symbol_);
    without_symbol_ = other.without_symbol_;
    by_id_ = std::move(other.by_id_);
    other.items_.clear();
    other.drop_index();
    other.indexed_ = true;
  }
  return *this;
}

void InstrumentList::drop_index() noexcept {
  by_symbol_.clear();
  without_symbol_.reset();
  by_id_.clear();
  indexed_ = false;
}

void InstrumentList::ensure_index() {
  if (indexed_) return;
  drop_index();
  try {
    by_symbol_.reserve(items_.size());
    by_id_.reserve(items_.size());
    for (size_t k = 0; k < items_.size(); ++k) {
      const Instrument& i = items_[k];
      if (i.symbol) {
        // try_emplace and the without_symbol_ check keep the earliest position if a symbol value
        // repeats.
        by_symbol_.try_emplace(*i.symbol, k);
      } else if (!without_symbol_) {
        without_symbol_ = k;
      }
      // Scanning in order appends positions in ascending order, so front() in first_with_id is the
      // earliest.
      if (i.id) by_id_[*i.id].push_back(k);
    }
  } catch (...) {
    drop_index();
    throw;
  }
  indexed_ = true;
}

void InstrumentList::index_id(const std::string& id, size_t position) {
  std::vector<size_t>& at = by_id_[id];
  // Inserting at lower_bound keeps the positions sorted, e.g. inserting 3 into [1, 5] gives [1, 3,
  // 5].
  at.insert(std::lower_bound(at.begin(), at.end(), position), position);
}

void InstrumentList::unindex_id(const std::string& id, size_t position) {
  auto it = by_id_.find(id);
  if (it == by_id_.end()) return;
  std::vector<size_t>& at = it->second;
  auto found = std::lower_bound(at.begin(), at.end(), position);
  if (found != at.end() && *found == position) at.erase(found);
  // An id left with no positions is removed, so first_with_id never calls front() on an empty
  // vector.
  if (at.empty()) by_id_.erase(it);
}

void InstrumentList::merge(Instrument instrument) {
  ensure_index();
  try {
    merge_indexed(std::move(instrument));
  } catch (...) {
    // Out of memory half-way: the list is whole, and the index is rebuilt at its next use.
    drop_index();
    throw;
  }
}

void InstrumentList::merge_indexed(Instrument&& instrument) {
  std::optional<size_t> known;
  if (instrument.symbol) {
    if (auto it = by_symbol_.find(*instrument.symbol); it != by_symbol_.end()) known = it->second;
  } else {
    known = without_symbol_;
  }

  if (known) {
    Instrument& stored = items_[*known];
    // A replacement keeps its position; when its id differs, that position moves from the old id's
    // list to the new one before the item is overwritten.
    if (stored.id != instrument.id) {
      if (stored.id) unindex_id(*stored.id, *known);
      if (instrument.id) index_id(*instrument.id, *known);
    }
    stored = std::move(instrument);
    return;
  }

  const size_t position = items_.size();
  if (instrument.symbol) {
    by_symbol_.emplace(*instrument.symbol, position);
  } else {
    without_symbol_ = position;
  }
  // The newest position is the largest: appending keeps the id's positions ascending.
  if (instrument.id) by_id_[*instrument.id].push_back(position);
  items_.push_back(std::move(instrument));
}

const Instrument* InstrumentList::first_with_id(const std::string& id) {
  ensure_index();
  auto it = by_id_.find(id);
  if (it == by_id_.end()) return nullptr;
  return &items_[it->second.front()];
}

}  // namespace quillmar
