/*
 * Exercises a vector with inline room for two elements on both sides of that limit. Integer
 * sequences built by `filled` check order, copying, moving, clearing and equality, while shared
 * pointers show through their use count whether departed elements were really released.
 */
#include "exchange/small_vector.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace orvex::exchange {
namespace {

using Small = SmallVector<uint32_t, 2>;

std::vector<uint32_t> as_vector(const Small& v) { return {v.begin(), v.end()}; }

// Values start at 10, so a count of 3 gives 10, 11, 12 and no element equals its own index or a
// zeroed slot.
Small filled(uint32_t count) {
  Small v;
  for (uint32_t i = 0; i < count; ++i) v.push_back(10 + i);
  return v;
}

TEST(SmallVector, KeepsOrderInlineAndAfterGrowingPastTheInlineRoom) {
  // Two fills the inline room exactly, and three is the first count that exceeds it.
  for (const uint32_t count : {0u, 1u, 2u, 3u, 9u}) {
    const Small v = filled(count);
    std::vector<uint32_t> expected;
    for (uint32_t i = 0; i < count; ++i) expected.push_back(10 + i);
    EXPECT_EQ(as_vector(v), expected) << count;
    EXPECT_EQ(v.size(), count);
    EXPECT_EQ(v.empty(), count == 0);
  }
}

TEST(SmallVector, CopiesAndMovesKeepTheElementsAndLeaveTheSourceEmpty) {
  for (const uint32_t count : {1u, 2u, 5u}) {
    Small source = filled(count);
    const Small copy = source;
    EXPECT_EQ(copy, source);
    Small moved = std::move(source);
    EXPECT_EQ(moved, copy);
    EXPECT_TRUE(source.empty());  // NOLINT(bugprone-use-after-move): the moved-from state is specified
    // A moved-from vector must be usable again, not just empty; a stale size or buffer would show
    // up here.
    source.push_back(7);
    EXPECT_EQ(as_vector(source), (std::vector<uint32_t>{7}));
    Small assigned;
    assigned = std::move(moved);
    EXPECT_EQ(assigned, copy);
  }
}

TEST(SmallVector, ClearEmptiesAndReserveKeepsTheElements) {
  Small v = filled(2);
  v.reserve(8);
  EXPECT_EQ(as_vector(v), (std::vector<uint32_t>{10, 11}));
  v.push_back(12);
  v.clear();
  EXPECT_TRUE(v.empty());
  v.push_back(3);
  EXPECT_EQ(as_vector(v), (std::vector<uint32_t>{3}));
  EXPECT_EQ(v.back(), 3u);
}

TEST(SmallVector, EqualityComparesElementsNotStorage) {
  Small inline_two = filled(2);
  // The third element pushes the sequence past the inline room before it is refilled with the same
  // two values.
  Small heap_two = filled(3);
  heap_two.clear();
  heap_two.push_back(10);
  heap_two.push_back(11);
  EXPECT_EQ(inline_two, heap_two);
  heap_two.push_back(12);
  EXPECT_NE(inline_two, heap_two);
}

// Elements that own something are released as soon as they leave the
// sequence, inline or on the heap, whichever way they leave.
TEST(SmallVector, ElementsThatLeaveAreReleased) {
  struct Case {
    const char* name;
    std::size_t count;
    // A lambda without captures converts to this pointer, which also fixes the type behind its
    // `auto&`.
    void (*leave)(SmallVector<std::shared_ptr<int>, 2>&);
    std::size_t kept;
  };
  const Case kCases[] = {
      {"pop inline", 2, [](auto& v) { v.pop_back(); }, 1},
      {"pop on the heap", 4, [](auto& v) { v.pop_back(); }, 3},
      {"truncate inline", 2, [](auto& v) { v.truncate(0); }, 0},
      {"truncate on the heap", 5, [](auto& v) { v.truncate(2); }, 2},
      {"clear inline", 2, [](auto& v) { v.clear(); }, 0},
      {"clear on the heap", 3, [](auto& v) { v.clear(); }, 0},
      {"move out inline", 2, [](auto& v) { SmallVector<std::shared_ptr<int>, 2> other = std::move(v); }, 0},
      {"grow past the inline room", 2, [](auto& v) { v.push_back(nullptr); }, 2},
  };
  for (const Case& c : kCases) {
    const auto shared = std::make_shared<int>(1);
    SmallVector<std::shared_ptr<int>, 2> v;
    for (std::size_t i = 0; i < c.count; ++i) v.push_back(shared);
    c.leave(v);
    // Read while `v` is still alive, so its destructor cannot hide a leftover. The 1 is `shared`
    // itself: truncating five to two must give 3.
    EXPECT_EQ(static_cast<std::size_t>(shared.use_count()), 1 + c.kept) << c.name;
  }
}

}  // namespace
}  // namespace orvex::exchange
