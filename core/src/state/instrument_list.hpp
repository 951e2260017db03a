#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/records.hpp"

namespace quillmar {

// The instruments of the state: at most one per symbol value (an absent symbol counts as one
// value), in arrival order, with an index by symbol and by id so that a message of k instruments
// costs O(k) and a symbol lookup for a position O(1), however many instruments are held.
//
// Reads like a const std::vector<Instrument>; changes only through merge. The index holds
// positions in the list, never pointers, and a copy does not copy it: the copy rebuilds it at its
// first change or lookup (the command layer copies the state for every page update and never
// changes those copies).
class InstrumentList {
 public:
  InstrumentList() = default;
  // Merges each instrument in order, as an Instruments event would.
  InstrumentList(std::initializer_list<Instrument> instruments);
  explicit InstrumentList(std::vector<Instrument> instruments);

  InstrumentList(const InstrumentList& other);
  InstrumentList& operator=(const InstrumentList& other);
  InstrumentList(InstrumentList&& other) noexcept;
  InstrumentList& operator=(InstrumentList&& other) noexcept;
  ~InstrumentList() = default;

  // Replaces the instrument of the same symbol whole, in place, or appends it.
  void merge(Instrument instrument);

  // The first instrument (in list order) whose id is `id`, or nullptr. Not const: it may build
  // the index.
  const Instrument* first_with_id(const std::string& id);

  const std::vector<Instrument>& items() const noexcept { return items_; }
  operator const std::vector<Instrument>&() const noexcept { return items_; }
  std::vector<Instrument>::const_iterator begin() const noexcept { return items_.begin(); }
  std::vector<Instrument>::const_iterator end() const noexcept { return items_.end(); }
  size_t size() const noexcept { return items_.size(); }
  bool empty() const noexcept { return items_.empty(); }
  const Instrument& operator[](size_t i) const { return items_[i]; }

  // The index is derived from the list: two lists are equal when their instruments are.
  bool operator==(const InstrumentList& other) const { return items_ == other.items_; }

 private:
  void ensure_index();
  void merge_indexed(Instrument&& instrument);
  void drop_index() noexcept;
  void index_id(const std::string& id, size_t position);
  void unindex_id(const std::string& id, size_t position);

  std::vector<Instrument> items_;
  bool indexed_ = true;  // an empty list has an empty index
  std::unordered_map<std::string, size_t> by_symbol_;
  std::optional<size_t> without_symbol_;
  // Positions of the instruments of each id, ascending (ids are unique in practice: one each).
  std::unordered_map<std::string, std::vector<size_t>> by_id_;
};

}  // namespace quillmar
