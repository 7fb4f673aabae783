#pragma once

#include <cassert>
#include <cstddef>
#include <utility>
#include <vector>

#include "codegen/greedy/ready_transfer.h"

namespace orvex::codegen {

// A max-heap (the greatest entry on top) that lets the caller rewrite the top
// entry's key or every key in place and restore the heap order afterwards.
// Which entry is on top depends only on the set of keys, never on the order
// of insertion, provided no two entries compare equal.
//
// Four children per node: half the depth of a binary heap, and the children
// of a node lie next to each other in memory, which matters for the many
// top-entry sifts of the greedy queue.
template <typename Entry>
class MaxHeap {
 public:
  bool empty() const { return entries_.empty(); }
  size_t size() const { return entries_.size(); }
  void reserve(size_t n) { entries_.reserve(n); }

  // The greatest entry. Requires: not empty.
  const Entry& top() const {
    assert(!entries_.empty());
    return entries_.front();
  }

  void push(const Entry& entry) {
    size_t i = entries_.size();
    entries_.push_back(entry);
    while (i > 0) {
      const size_t parent = (i - 1) / kArity;
      if (!(entries_[parent] < entry)) break;
      entries_[i] = entries_[parent];
      i = parent;
    }
    entries_[i] = entry;
  }

  // Removes and returns the greatest entry. Requires: not empty.
  Entry pop() {
    assert(!entries_.empty());
    const Entry best = entries_.front();
    const Entry last = entries_.back();
    entries_.pop_back();
    if (!entries_.empty()) place_from(0, last);
    return best;
  }

  // Replaces the top entry by `entry` and restores the order. Requires: not
  // empty. A smaller key sinks; a greater one stays on top.
  //
  // A refreshed entry usually sinks far, so the hole left at the top is
  // first moved down along the greatest children to a leaf, and the entry
  // then rises from there: one comparison less per level than sifting down.
  void replace_top(const Entry& entry) {
    assert(!entries_.empty());
    const size_t n = entries_.size();
    // An entry no smaller than every child of the top stays where it is;
    // the descent and the rise below would put everything back in place.
    if (n == 1 || !(entry < entries_[greatest_child(1, n)])) {
      entries_[0] = entry;
      return;
    }
    size_t hole = 0;
    for (;;) {
      const size_t first = kArity * hole + 1;
      if (first >= n) break;
      const size_t best = greatest_child(first, n);
      entries_[hole] = entries_[best];
      hole = best;
    }
    while (hole > 0) {
      const size_t parent = (hole - 1) / kArity;
      if (!(entries_[parent] < entry)) break;
      entries_[hole] = entries_[parent];
      hole = parent;
    }
    entries_[hole] = entry;
  }

  // Calls `update(entry)` on every entry, then rebuilds the heap in linear
  // time.
  template <typename Update>
  void update_all(Update&& update) {
    for (Entry& e : entries_) update(e);
    rebuild();
  }

  // Empties the heap and returns its entries, in no particular order.
  std::vector<Entry> take() { return std::exchange(entries_, {}); }

  // Replaces the contents by `entries` in linear time.
  void assign(std::vector<Entry> entries) {
    entries_ = std::move(entries);
    rebuild();
  }

 private:
  static constexpr size_t kArity = 4;

  void rebuild() {
    if (entries_.size() < 2) return;
    for (size_t i = (entries_.size() - 2) / kArity + 1; i-- > 0;) place_from(i, entries_[i]);
  }

  // The position of the greatest of the children that start at `first`, the
  // first of equals (some children may lie beyond the `n` entries). Which
  // child wins is unpredictable, so a full set of four is decided by two
  // pairs and a final, without branches the processor would mostly guess
  // wrong.
  size_t greatest_child(size_t first, size_t n) const {
    static_assert(kArity == 4);
    if (first + kArity <= n) {
      const size_t a = first + (entries_[first] < entries_[first + 1] ? 1 : 0);
      const size_t b = first + 2 + (entries_[first + 2] < entries_[first + 3] ? 1 : 0);
      return entries_[a] < entries_[b] ? b : a;
    }
    size_t best = first;
    for (size_t c = first + 1; c < n; ++c) {
      if (entries_[best] < entries_[c]) best = c;
    }
    return best;
  }

  // Puts `moving` at position i, or lower down where the heap order holds.
  void place_from(size_t i, const Entry moving) {
    const size_t n = entries_.size();
    for (;;) {
      const size_t first = kArity * i + 1;
      if (first >= n) break;
      const size_t best = greatest_child(first, n);
      if (!(moving < entries_[best])) break;
      entries_[i] = entries_[best];
      i = best;
    }
    entries_[i] = moving;
  }

  std::vector<Entry> entries_;
};

// The greedy queue's heap: the best `ReadyTransfer` on top.
using ReadyHeap = MaxHeap<ReadyTransfer>;

}  // namespace orvex::codegen
