#include "codegen/problem/lower_bound.h"

#include <gtest/gtest.h>

#include <vector>

namespace orvex::codegen {
namespace {

PendingTransfer transfer(uint16_t source, std::vector<uint16_t> destinations, uint32_t words,
                         snapshot::ExchangeItemWidth width = snapshot::ExchangeItemWidth::Word32,
                         std::optional<uint16_t> paired_tile = std::nullopt) {
  PendingTransfer t;
  t.source = source;
  t.paired_tile = paired_tile;
  t.width = width;
  t.words = words;
  t.source_addresses = {0};
  for (uint16_t d : destinations) t.destinations.push_back({d, 0x1000});
  return t;
}

TEST(EndpointWorkLowerBoundTest, BusiestDirectionOfAnyTile) {
  // Tile 0 sends 100 + 64 items, tile 1 receives 100 + 140 items.
  const std::vector<PendingTransfer> pending = {
      transfer(0, {1}, 100),
      transfer(0, {2}, 128, snapshot::ExchangeItemWidth::Paired64, 4),
      transfer(3, {1}, 140),
  };
  EXPECT_EQ(endpoint_work_lower_bound(pending, 5), 240u);
}

TEST(EndpointWorkLowerBoundTest, DirectionsAndPartnersAreCountedApart) {
  struct Case {
    const char* name;
    std::vector<PendingTransfer> pending;
    uint32_t bound;
  };
  const Case kCases[] = {
      {"nothing to do", {}, 0},
      // Sending and receiving at once costs nothing extra.
      {"tile both sends and receives", {transfer(0, {1}, 50), transfer(1, {0}, 70)}, 70},
      // A multicast costs its source once and each receiver once.
      {"multicast", {transfer(0, {1, 2, 3}, 30), transfer(4, {2}, 20)}, 50},
      // The paired tile is busy sending just as the source is.
      {"paired partner", {transfer(0, {1}, 256, snapshot::ExchangeItemWidth::Paired64, 2), transfer(3, {2}, 100)}, 128},
      {"partner work adds to own sends",
       {transfer(0, {1}, 256, snapshot::ExchangeItemWidth::Paired64, 2), transfer(2, {3}, 100)},
       228},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(endpoint_work_lower_bound(c.pending, 5), c.bound) << c.name;
  }
}

TEST(EndpointWorkLowerBoundTest, SaturatesAtLargestCycleCount) {
  // 1035431 transfers of 4148 words from one tile are 4294967788 cycles of
  // sending, just beyond 32 bits; one fewer still fits. (Receivers are left
  // out: only the source's work matters here.)
  std::vector<PendingTransfer> pending(1035430, transfer(0, {}, 4148));
  EXPECT_EQ(endpoint_work_lower_bound(pending, 1), 4294963640u);
  pending.push_back(pending.back());
  EXPECT_EQ(endpoint_work_lower_bound(pending, 1), 4294967295u);
}

}  // namespace
}  // namespace orvex::codegen
