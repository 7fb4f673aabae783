#include "codegen/placement/tile_memory_schedule.h"

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

namespace orvex::codegen {
namespace {

using Elements = std::vector<ExchangeMemoryElement>;

// One access for the tables below: the elements it touches and its interval.
struct Access {
  Elements elements;
  uint32_t start, end;
};

TEST(TileMemoryScheduleTest, SendWaitsForReceivesIntoItsElements) {
  struct Case {
    const char* name;
    std::vector<Access> receives;
    Elements source;
    uint32_t start, end;
    uint32_t delay;
  };
  const Case kCases[] = {
      {"no receives", {}, {{0, 1}}, 100, 200, 0},
      {"receive into the element until 500", {{{{0, 1}}, 50, 500}}, {{0, 1}}, 100, 200, 400},
      {"receive into another element", {{{{0, 2}}, 50, 500}}, {{0, 1}}, 100, 200, 0},
      {"receive ending exactly at the start", {{{{0, 1}}, 50, 100}}, {{0, 1}}, 100, 200, 0},
      {"receive starting exactly at the end", {{{{0, 1}}, 200, 300}}, {{0, 1}}, 100, 200, 0},
      {"receive inside the send", {{{{0, 1}}, 120, 130}}, {{0, 1}}, 100, 200, 30},
      {"largest of several", {{{{0, 1}}, 50, 150}, {{{1, 0}}, 60, 170}, {{{0, 3}}, 0, 900}},
       {{0, 1}, {1, 0}}, 100, 200, 70},
      {"one shared element of many", {{{{0, 5}, {0, 6}, {0, 7}}, 0, 140}}, {{0, 2}, {0, 7}}, 100, 200, 40},
  };
  for (const Case& c : kCases) {
    TileMemorySchedule tile;
    for (const Access& a : c.receives) {
      for (const ExchangeMemoryElement& e : a.elements) tile.receives.add(e, a.start, a.end);
    }
    // Sends of the tile itself never delay its sends.
    tile.add_send(c.source, 0, 1000);
    EXPECT_EQ(send_memory_delay(tile, c.source, c.start, c.end), c.delay) << c.name;
  }
}

TEST(TileMemoryScheduleTest, ReceiveWaitsForSendsFromItsElements) {
  struct Case {
    const char* name;
    std::vector<Access> sends;
    MemoryElementRange span;
    uint32_t start, end;
    uint32_t delay;
  };
  const Case kCases[] = {
      {"send from the element until 300", {{{{0, 4}}, 0, 300}}, {{0, 4}, {0, 4}}, 250, 400, 50},
      {"send from an element inside the span", {{{{0, 9}}, 0, 300}}, {{0, 31}, {1, 0}}, 250, 400, 0},
      {"span across the region boundary", {{{{0, 1}, {1, 0}}, 0, 300}}, {{0, 31}, {1, 0}}, 250, 400, 50},
      {"span covers the middle", {{{{0, 3}}, 10, 300}}, {{0, 2}, {0, 4}}, 250, 400, 50},
      {"send before the window", {{{{0, 4}}, 0, 250}}, {{0, 4}, {0, 4}}, 250, 400, 0},
  };
  for (const Case& c : kCases) {
    TileMemorySchedule tile;
    for (const Access& a : c.sends) tile.add_send(a.elements, a.start, a.end);
    tile.add_receive({{0, 4}, {0, 4}}, 0, 1000);
    EXPECT_EQ(receive_memory_delay(tile, c.span, c.start, c.end), c.delay) << c.name;
  }
}

TEST(TileMemoryScheduleTest, LatestEndsOverAllTime) {
  TileMemorySchedule tile;
  tile.add_receive({{0, 3}, {0, 3}}, 0, 10);
  tile.receives.add({1, 7}, 0, 10);
  tile.add_receive({{1, 7}, {1, 7}}, 20, 30);
  tile.add_send(Elements{{0, 5}}, 0, 40);
  EXPECT_EQ(latest_receive_end_touching(tile, Elements{{1, 7}}), 30u);
  EXPECT_EQ(latest_receive_end_touching(tile, Elements{{0, 3}}), 10u);
  EXPECT_EQ(latest_receive_end_touching(tile, Elements{{0, 4}}), 0u);
  EXPECT_EQ(latest_receive_end_touching(tile, Elements{{0, 3}, {1, 7}}), 30u);
  EXPECT_EQ(latest_send_end_touching(tile, {{0, 4}, {0, 6}}), 40u);
  EXPECT_EQ(latest_send_end_touching(tile, {{0, 6}, {0, 8}}), 0u);
  // A receive across the region boundary is filed under every element it
  // writes.
  tile.add_receive({{0, 31}, {1, 1}}, 0, 50);
  for (const ExchangeMemoryElement e : {ExchangeMemoryElement{0, 31}, {1, 0}, {1, 1}}) {
    EXPECT_EQ(latest_receive_end_touching(tile, Elements{e}), 50u);
    EXPECT_EQ(tile.receives.of(e).back(), (ElementUse{0, 50}));
  }
  // An empty use at cycle 0 can never overlap anything.
  TileMemorySchedule idle;
  idle.receives.add({0, 1}, 0, 0);
  EXPECT_EQ(latest_receive_end_touching(idle, Elements{{0, 1}}), 0u);
}

TEST(TileMemoryScheduleTest, UsesOfAnElementAreOrderedByStart) {
  ElementUses uses;
  uses.add({0, 2}, 50, 60);
  uses.add({0, 1}, 40, 45);
  uses.add({0, 2}, 10, 20);
  uses.add({0, 2}, 50, 55);
  uses.add({0, 3}, 0, 5);
  EXPECT_EQ(std::vector<ElementUse>(uses.of({0, 2}).begin(), uses.of({0, 2}).end()),
            (std::vector<ElementUse>{{10, 20}, {50, 60}, {50, 55}}));
  EXPECT_EQ(uses.of({0, 1}).size(), 1u);
  EXPECT_EQ(uses.of({0, 3}).size(), 1u);
  EXPECT_TRUE(uses.of({0, 4}).empty());
}

// Uses filed one element after another and the same uses filed alternately
// lie differently in storage (once more than a few dozen uses of the second
// element lie behind the first one's block, that block moves to the end as it
// grows); they are still the same uses.
TEST(TileMemoryScheduleTest, UsesEqualWhereverTheyAreStored) {
  const ExchangeMemoryElement a{0, 1};
  const ExchangeMemoryElement b{0, 2};
  ElementUses one_after_another;
  ElementUses alternating;
  for (uint32_t i = 0; i < 100; ++i) one_after_another.add(a, 10 * i, 10 * i + 5);
  for (uint32_t i = 0; i < 100; ++i) one_after_another.add(b, 10 * i + 5, 10 * i + 9);
  for (uint32_t i = 0; i < 100; ++i) {
    alternating.add(b, 10 * i + 5, 10 * i + 9);
    alternating.add(a, 10 * i, 10 * i + 5);
  }
  EXPECT_EQ(one_after_another, alternating);
  EXPECT_EQ(alternating.of(a).size(), 100u);
  EXPECT_EQ(alternating.of(a).front(), (ElementUse{0, 5}));
  EXPECT_EQ(alternating.of(b).back(), (ElementUse{995, 999}));

  alternating.add(a, 7, 8);
  EXPECT_NE(one_after_another, alternating);
  one_after_another.add(a, 7, 9);
  EXPECT_NE(one_after_another, alternating);
}

// The filed uses answer exactly what a look at every access answers,
// whatever their order, lengths and elements.
TEST(TileMemoryScheduleTest, QueriesMatchALookAtEveryAccess) {
  // The latest end among `list`'s accesses that overlap [start, end) and
  // touch an element for which `wanted` holds.
  const auto brute = [](const std::vector<Access>& list, auto wanted, uint32_t start, uint32_t end) {
    uint32_t latest = 0;
    for (const Access& a : list) {
      if (a.start < end && start < a.end && std::any_of(a.elements.begin(), a.elements.end(), wanted)) {
        latest = std::max(latest, a.end);
      }
    }
    return latest;
  };
  TileMemorySchedule tile;
  std::vector<Access> sends;
  std::vector<Access> receives;
  uint32_t seed = 12345;
  const auto next = [&](uint32_t bound) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % bound;
  };
  for (int i = 0; i < 300; ++i) {
    // Mostly short accesses roughly in time order, some long ones and some
    // that start earlier than the ones before them.
    const uint32_t start = next(8) == 0 ? next(2000) : 10 * static_cast<uint32_t>(i) + next(30);
    const uint32_t length = next(10) == 0 ? next(3000) : next(40);
    Elements elements{{static_cast<uint8_t>(next(2)), next(4)}};
    if (next(3) == 0) elements.push_back({1, 4 + next(2)});
    std::sort(elements.begin(), elements.end());
    elements.erase(std::unique(elements.begin(), elements.end()), elements.end());
    const Access a{elements, start, start + length};
    if (i % 2 == 0) {
      for (const ExchangeMemoryElement& e : a.elements) tile.receives.add(e, a.start, a.end);
      receives.push_back(a);
    } else {
      tile.add_send(a.elements, a.start, a.end);
      sends.push_back(a);
    }
  }
  for (int q = 0; q < 400; ++q) {
    const uint32_t start = next(3500);
    const uint32_t end = start + next(200);
    const Elements elements{{0, next(4)}, {1, next(6)}};
    const MemoryElementRange span{{0, next(4)}, {1, next(6)}};
    const auto in_elements = [&](const ExchangeMemoryElement& e) {
      return std::find(elements.begin(), elements.end(), e) != elements.end();
    };
    const auto in_span = [&](const ExchangeMemoryElement& e) { return span.first <= e && e <= span.last; };
    const uint32_t receive_end = brute(receives, in_elements, start, end);
    const uint32_t send_end = brute(sends, in_span, start, end);
    EXPECT_EQ(send_memory_delay(tile, elements, start, end), receive_end > start ? receive_end - start : 0);
    EXPECT_EQ(receive_memory_delay(tile, span, start, end), send_end > start ? send_end - start : 0);
    EXPECT_EQ(latest_receive_end_touching(tile, elements), brute(receives, in_elements, 0, 0xFFFFFFFFu));
    EXPECT_EQ(latest_send_end_touching(tile, span), brute(sends, in_span, 0, 0xFFFFFFFFu));
  }
}

}  // namespace
}  // namespace orvex::codegen
