#include "codegen/problem/memory_element.h"

#include <vector>

#include <gtest/gtest.h>

namespace orvex::codegen {
namespace {

using Elements = std::vector<ExchangeMemoryElement>;

TEST(MemoryElementTest, ElementOfAddress) {
  struct Case {
    uint32_t address;
    ExchangeMemoryElement element;
  };
  const Case kCases[] = {
      {0x0, {0, 0}},          {0x3FFF, {0, 0}},        {0x4000, {0, 1}},
      {0x80000 - 4, {0, 31}}, {0x80000, {1, 0}},       {0x80000 + 0x7FFF, {1, 0}},
      {0x80000 + 0x8000, {1, 1}}, {0xFFFFFFFF, {1, 0x1FFEF}},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(memory_element_of(c.address), c.element) << std::hex << c.address;
  }
}

TEST(MemoryElementTest, ElementsOrderByRegionThenIndex) {
  EXPECT_LT((ExchangeMemoryElement{0, 31}), (ExchangeMemoryElement{1, 0}));
  EXPECT_LT((ExchangeMemoryElement{0, 5}), (ExchangeMemoryElement{0, 6}));
  EXPECT_LT((ExchangeMemoryElement{0, 100}), (ExchangeMemoryElement{1, 0}));
}

TEST(MemoryElementTest, ElementsOfSpan) {
  struct Case {
    uint32_t address;
    uint32_t words;
    Elements elements;
  };
  const Case kCases[] = {
      {0x80000 - 4, 1, {{0, 31}}},
      {0x80000 - 4, 2, {{0, 31}, {1, 0}}},
      {0x3FFC, 2, {{0, 0}, {0, 1}}},
      {0x0, 0x1000, {{0, 0}}},             // exactly one 16 KiB element
      {0x0, 0x1001, {{0, 0}, {0, 1}}},
      {0x7C000, 0x3001, {{0, 31}, {1, 0}, {1, 1}}},  // one word past 16 KiB + 32 KiB
      {0x80000, 0x2000, {{1, 0}}},         // exactly one 32 KiB element
      {0x1000, 0, {}},                     // no words: no elements
      {0xFFFFFFFC, 1, {{1, 0x1FFEF}}},     // the end saturates at the top of memory
      {0xFFFFFFFF, 1, {}},                 // saturated end not above the start
      {0xFFFF7FFC, 0x40000000, {{1, 0x1FFEE}, {1, 0x1FFEF}}},  // byte count saturates
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(span_memory_elements(c.address, c.words), c.elements) << std::hex << c.address << " " << c.words;
  }
}

TEST(MemoryElementTest, SharedElementExamples) {
  struct Case {
    uint32_t a, a_words, b, b_words;
    bool shared;
  };
  const Case kCases[] = {
      {0x0, 16, 0x8000, 16, false},       // different 16 KiB elements
      {0x0, 16, 0x40, 16, true},          // disjoint bytes, one element
      {0x3FC0, 32, 0x4000, 1, true},      // the first span reaches into the next element
      {0x7FFFC, 1, 0x80000, 1, false},    // either side of the region boundary
      {0x7FFFC, 2, 0x80000, 1, true},
      {0x100, 0, 0x100, 16, false},       // an empty span touches nothing
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(spans_share_effective_memory_element(c.a, c.a_words, c.b, c.b_words), c.shared)
        << std::hex << c.a << " " << c.b;
    EXPECT_EQ(spans_share_effective_memory_element(c.b, c.b_words, c.a, c.a_words), c.shared);
  }
}

// The constant-time answer agrees with intersecting the element lists.
TEST(MemoryElementTest, SharedElementAgreesWithElementLists) {
  const uint32_t kAddresses[] = {0x0,     0x3FFC,  0x4000,  0x7BFFC, 0x7FFF8, 0x80000,
                                 0x87FFC, 0x88000, 0x9FFF0, 0xFFFFFFF8, 0xFFFFFFFF};
  const uint32_t kWords[] = {0, 1, 2, 3, 0x1000, 0x1001, 0x2000, 0x5000, 0x3FFFFFFF};
  struct Span {
    uint32_t address, words;
    Elements elements;
  };
  std::vector<Span> spans;
  for (uint32_t a : kAddresses) {
    for (uint32_t w : kWords) spans.push_back({a, w, span_memory_elements(a, w)});
  }
  for (const Span& x : spans) {
    for (const Span& y : spans) {
      // Both lists are ascending: walk them together.
      bool expected = false;
      for (size_t i = 0, j = 0; i < x.elements.size() && j < y.elements.size() && !expected;) {
        if (x.elements[i] < y.elements[j]) {
          ++i;
        } else if (y.elements[j] < x.elements[i]) {
          ++j;
        } else {
          expected = true;
        }
      }
      ASSERT_EQ(spans_share_effective_memory_element(x.address, x.words, y.address, y.words), expected)
          << std::hex << x.address << " " << x.words << " " << y.address << " " << y.words;
    }
  }
}

}  // namespace
}  // namespace orvex::codegen
