/*
 * Checks the ranking of ready transfers and the heap that hands them out by that ranking. A
 * greater entry is the better one, so the heap's top is its maximum and a descending sort predicts
 * the pop sequence.
 */
#include "codegen/greedy/ready_transfer.h"

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "codegen/greedy/ready_heap.h"

namespace orvex::codegen {
namespace {

TEST(ReadyTransferTest, PriorityComparesFieldsInTurn) {
  // The fields are initialised in declaration order, which is not the order of comparison: start
  // decides before load.
  const ReadyTransfer base{.load = 50, .start = 100, .destination_count = 2, .items = 30, .transfer = 9, .source = 7};
  struct Case {
    const char* name;
    ReadyTransfer better;
  };
  const auto with = [&](auto change) {
    ReadyTransfer r = base;
    change(r);
    return r;
  };
  // Each case improves one field by a single step and worsens every field compared after it, so it
  // passes only if that field takes precedence over all the later ones.
  const Case kCases[] = {
      {"earlier start beats everything else",
       with([](ReadyTransfer& r) {
         r.start = 99;
         r.load = 0;
         r.destination_count = 1;
         r.items = 1;
         r.source = 100;
         r.transfer = 100;
       })},
      {"larger load", with([](ReadyTransfer& r) {
         r.load = 51;
         r.destination_count = 1;
         r.items = 1;
         r.source = 100;
         r.transfer = 100;
       })},
      {"more destinations", with([](ReadyTransfer& r) {
         r.destination_count = 3;
         r.items = 1;
         r.source = 100;
         r.transfer = 100;
       })},
      {"more items", with([](ReadyTransfer& r) {
         r.items = 31;
         r.source = 100;
         r.transfer = 100;
       })},
      {"lower source", with([](ReadyTransfer& r) {
         r.source = 6;
         r.transfer = 100;
       })},
      {"lower position", with([](ReadyTransfer& r) { r.transfer = 8; })},
  };
  for (const Case& c : kCases) {
    EXPECT_GT(c.better, base) << c.name;
    EXPECT_LT(base, c.better) << c.name;
  }
  EXPECT_EQ(base <=> base, std::strong_ordering::equal);
}

TEST(ReadyHeapTest, YieldsEntriesBestFirstAfterKeyUpdates) {
  ReadyHeap heap;
  std::vector<ReadyTransfer> entries;
  for (size_t t = 0; t < 40; ++t) {
    entries.push_back({.load = (t * 13) % 5,
                       .start = static_cast<uint32_t>((t * 37) % 11),
                       .destination_count = 1,
                       .items = 4,
                       .transfer = static_cast<uint32_t>(t),
                       .source = static_cast<uint16_t>(t % 3)});
    heap.push(entries.back());
  }
  // Worsen the top twice by sifting, then rewrite every key.
  for (int i = 0; i < 2; ++i) {
    // Initial starts lie between 0 and 10, so adding 20 sends the top behind all untouched
    // entries. Entry 33 goes first (start 0, load 4), then entry 11 (start 0, load 3).
    ReadyTransfer top = heap.top();
    top.start += 20;
    // Until the sort below, entry t sits at index t, which lets this mirror follow the heap's key
    // changes.
    entries[top.transfer] = top;
    heap.replace_top(top);
  }
  heap.update_all([&](ReadyTransfer& e) {
    e.load += e.transfer % 2;
    entries[e.transfer] = e;
  });
  // Transfer numbers are distinct, so no two entries compare equal and exactly one pop order is
  // correct.
  std::sort(entries.begin(), entries.end(), std::greater<>());
  std::vector<ReadyTransfer> popped;
  while (!heap.empty()) popped.push_back(heap.pop());
  EXPECT_EQ(popped, entries);
}

}  // namespace
}  // namespace orvex::codegen
