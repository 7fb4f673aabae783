#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

#include "codegen/ready_transfer.h"

namespace orvex::codegen {

// A max-heap of `ReadyTransfer` entries (the best entry on top) that lets
// the caller rewrite the top entry's key or every key in place and restore
// the heap order afterwards. Which entry is on top depends only on the set
// of keys, never on the order of insertion.
class ReadyHeap {
 public:
  bool empty() const { return entries_.empty(); }
  size_t size() const { return entries_.size(); }
  void reserve(size_t n) { entries_.reserve(n); }

  // The best entry. Requires: not empty.
  const ReadyTransfer& top() const {
    assert(!entries_.empty());
    return entries_.front();
  }

  void push(const ReadyTransfer& entry) {
    entries_.push_back(entry);
    std::push_heap(entries_.begin(), entries_.end());
  }

  // Removes and returns the best entry. Requires: not empty.
  ReadyTransfer pop() {
    assert(!entries_.empty());
    std::pop_heap(entries_.begin(), entries_.end());
    const ReadyTransfer best = entries_.back();
    entries_.pop_back();
    return best;
  }

  // Replaces the top entry's key by `entry` and sifts it down. Requires: not
  // empty, and `entry` is not better than the old top (keys only worsen), so
  // that sifting down restores the order. A better key is accepted too: it
  // simply stays on top.
  void replace_top(const ReadyTransfer& entry) {
    assert(!entries_.empty());
    entries_.front() = entry;
    sift_down(0);
  }

  // Calls `update(entry)` on every entry, then rebuilds the heap.
  template <typename Update>
  void update_all(Update&& update) {
    for (ReadyTransfer& e : entries_) update(e);
    std::make_heap(entries_.begin(), entries_.end());
  }

  // Removes every entry and returns them in no particular order.
  std::vector<ReadyTransfer> take_all() { return std::exchange(entries_, {}); }

 private:
  void sift_down(size_t i) {
    const size_t n = entries_.size();
    const ReadyTransfer moving = entries_[i];
    for (;;) {
      size_t child = 2 * i + 1;
      if (child >= n) break;
      if (child + 1 < n && entries_[child] < entries_[child + 1]) ++child;
      if (!(moving < entries_[child])) break;
      entries_[i] = entries_[child];
      i = child;
    }
    entries_[i] = moving;
  }

  std::vector<ReadyTransfer> entries_;
};

}  // namespace orvex::codegen
