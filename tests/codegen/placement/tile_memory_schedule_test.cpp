#include "codegen/placement/tile_memory_schedule.h"

#include <vector>

#include <gtest/gtest.h>

namespace orvex::codegen {
namespace {

MemoryAccess access(std::vector<ExchangeMemoryElement> elements, uint32_t start, uint32_t end) {
  return MemoryAccess{.elements = std::move(elements), .start = start, .end = end};
}

TEST(TileMemoryScheduleTest, SendWaitsForReceivesIntoItsElements) {
  struct Case {
    const char* name;
    std::vector<MemoryAccess> receives;
    std::vector<ExchangeMemoryElement> source;
    uint32_t start, end;
    uint32_t delay;
  };
  const Case kCases[] = {
      {"no receives", {}, {{0, 1}}, 100, 200, 0},
      {"receive into the element until 500", {access({{0, 1}}, 50, 500)}, {{0, 1}}, 100, 200, 400},
      {"receive into another element", {access({{0, 2}}, 50, 500)}, {{0, 1}}, 100, 200, 0},
      {"receive ending exactly at the start", {access({{0, 1}}, 50, 100)}, {{0, 1}}, 100, 200, 0},
      {"receive starting exactly at the end", {access({{0, 1}}, 200, 300)}, {{0, 1}}, 100, 200, 0},
      {"receive inside the send", {access({{0, 1}}, 120, 130)}, {{0, 1}}, 100, 200, 30},
      {"largest of several", {access({{0, 1}}, 50, 150), access({{1, 0}}, 60, 170), access({{0, 3}}, 0, 900)},
       {{0, 1}, {1, 0}}, 100, 200, 70},
      {"one shared element of many", {access({{0, 5}, {0, 6}, {0, 7}}, 0, 140)}, {{0, 2}, {0, 7}}, 100, 200, 40},
  };
  for (const Case& c : kCases) {
    TileMemorySchedule tile;
    tile.receives = c.receives;
    // Sends of the tile itself never delay its sends.
    tile.sends = {access(c.source, 0, 1000)};
    EXPECT_EQ(send_memory_delay(tile, c.source, c.start, c.end), c.delay) << c.name;
  }
}

TEST(TileMemoryScheduleTest, ReceiveWaitsForSendsFromItsElements) {
  struct Case {
    const char* name;
    std::vector<MemoryAccess> sends;
    MemoryElementRange span;
    uint32_t start, end;
    uint32_t delay;
  };
  const Case kCases[] = {
      {"send from the element until 300", {access({{0, 4}}, 0, 300)}, {{0, 4}, {0, 4}}, 250, 400, 50},
      {"send from an element inside the span", {access({{0, 9}}, 0, 300)}, {{0, 31}, {1, 0}}, 250, 400, 0},
      {"span across the region boundary", {access({{0, 1}, {1, 0}}, 0, 300)}, {{0, 31}, {1, 0}}, 250, 400, 50},
      {"span covers the middle", {access({{0, 3}}, 10, 300)}, {{0, 2}, {0, 4}}, 250, 400, 50},
      {"send before the window", {access({{0, 4}}, 0, 250)}, {{0, 4}, {0, 4}}, 250, 400, 0},
  };
  for (const Case& c : kCases) {
    TileMemorySchedule tile;
    tile.sends = c.sends;
    tile.receives = {access({{0, 4}}, 0, 1000)};
    EXPECT_EQ(receive_memory_delay(tile, c.span, c.start, c.end), c.delay) << c.name;
  }
}

TEST(TileMemoryScheduleTest, DigestsNeverHideASharedElement) {
  // Spans across the region boundary and long spans.
  const MemoryElementRange across{{0, 30}, {1, 1}};
  EXPECT_EQ(element_digest(across),
            element_digest(std::vector<ExchangeMemoryElement>{{0, 30}, {0, 31}, {1, 0}, {1, 1}}));
  EXPECT_EQ(element_digest(MemoryElementRange{{1, 0}, {1, 200}}), ~uint64_t{0});
  EXPECT_EQ(element_digest(MemoryElementRange{{1, 1}, {0, 0}}), 0u);

  TileMemorySchedule tile;
  tile.add_receive(access({{0, 3}, {1, 7}}, 0, 10));
  tile.add_receive(access({{1, 7}}, 20, 30));
  tile.add_send(access({{0, 5}}, 0, 40));
  const auto elements = [](std::vector<ExchangeMemoryElement> list) { return list; };
  EXPECT_EQ(latest_receive_end_touching(tile, elements({{1, 7}})), 30u);
  EXPECT_EQ(latest_receive_end_touching(tile, elements({{0, 3}})), 10u);
  EXPECT_EQ(latest_receive_end_touching(tile, elements({{0, 4}})), 0u);
  EXPECT_EQ(latest_send_end_touching(tile, {{0, 4}, {0, 6}}), 40u);
  EXPECT_EQ(latest_send_end_touching(tile, {{0, 6}, {0, 8}}), 0u);
  // Accesses appended directly are not in the digest but still count.
  tile.receives.push_back(access({{0, 4}}, 0, 50));
  tile.sends.push_back(access({{0, 7}}, 0, 60));
  EXPECT_EQ(latest_receive_end_touching(tile, elements({{0, 4}})), 50u);
  EXPECT_EQ(latest_send_end_touching(tile, {{0, 6}, {0, 8}}), 60u);
  // And later additions through the digest still see them.
  tile.add_receive(access({{0, 9}}, 0, 70));
  EXPECT_EQ(latest_receive_end_touching(tile, elements({{0, 4}})), 50u);
  EXPECT_EQ(latest_receive_end_touching(tile, elements({{0, 9}, {1, 7}})), 70u);
  // An empty access at cycle 0 can never overlap anything.
  TileMemorySchedule idle;
  idle.receives.push_back(access({{0, 1}}, 0, 0));
  EXPECT_EQ(latest_receive_end_touching(idle, elements({{0, 1}})), 0u);
}

}  // namespace
}  // namespace orvex::codegen
