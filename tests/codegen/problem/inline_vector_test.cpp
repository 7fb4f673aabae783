#include "codegen/problem/inline_vector.h"

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace orvex::codegen {
namespace {

using Small = InlineVector<uint32_t, 2>;

// Random pushes, pops, clears, assignments, copies and moves keep an inline
// vector equal to a std::vector given the same operations, across the move
// from inline storage to the heap and back to short contents.
TEST(InlineVectorTest, BehavesLikeAVectorUnderRandomOperations) {
  std::mt19937 rng(17);
  Small v;
  std::vector<uint32_t> model;
  for (int step = 0; step < 20000; ++step) {
    switch (rng() % 8) {
      case 0:
      case 1:
      case 2:
        v.push_back(static_cast<uint32_t>(step));
        model.push_back(static_cast<uint32_t>(step));
        break;
      case 3:
        if (!model.empty()) {
          v.pop_back();
          model.pop_back();
        }
        break;
      case 4:
        if (rng() % 8 == 0) {
          v.clear();
          model.clear();
        }
        break;
      case 5: {
        std::vector<uint32_t> items(rng() % 6, static_cast<uint32_t>(step));
        v.assign(items.begin(), items.end());
        model = items;
        break;
      }
      case 6: {
        const Small copy = v;
        v = Small{};
        v = copy;
        EXPECT_EQ(copy, model);
        break;
      }
      case 7: {
        Small moved = std::move(v);
        EXPECT_TRUE(v.empty());
        v.push_back(1);  // a moved-from vector is usable
        v = std::move(moved);
        break;
      }
    }
    ASSERT_EQ(v.size(), model.size()) << "step " << step;
    ASSERT_TRUE(v == model) << "step " << step;
  }
}

// Pushing one of the vector's own elements when that push moves the
// elements to the heap copies the value before the move.
TEST(InlineVectorTest, PushOfOwnElementAcrossGrowth) {
  Small v{7, 8};
  v.push_back(v.front());
  v.push_back(v.back());
  EXPECT_TRUE(v == (std::vector<uint32_t>{7, 8, 7, 7}));
}

// Copies are independent of the original, inline or on the heap.
TEST(InlineVectorTest, CopiesShareNothing) {
  for (const std::vector<uint32_t>& items : {std::vector<uint32_t>{1}, std::vector<uint32_t>{1, 2, 3, 4, 5}}) {
    Small original(items);
    Small copy = original;
    copy[0] = 99;
    copy.push_back(6);
    EXPECT_TRUE(original == items);
    EXPECT_EQ(copy.size(), items.size() + 1);
  }
}

}  // namespace
}  // namespace orvex::codegen
