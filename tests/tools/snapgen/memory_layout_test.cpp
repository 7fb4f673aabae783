/*
 * Pins down how the layout hands out addresses in a tile's memory. Each tile has a cursor that is
 * rounded up to the requested alignment and then moved past the new block, and a common request
 * reserves one address on several tiles at once. The later tests run the regions full, to show
 * that a block stays inside one region and that allocation then starts over.
 */
#include "snapgen/memory_layout.h"

#include <vector>

#include <gtest/gtest.h>

namespace orvex::snapgen {
namespace {

TEST(TileMemoryLayoutTest, BumpsPerTileAndAligns) {
  TileMemoryLayout layout(3);
  EXPECT_EQ(layout.allocate(0, 12, 4, MemoryRegion::Any), 0x4000u);
  EXPECT_EQ(layout.allocate(0, 8, 8, MemoryRegion::Any), 0x4010u);  // 0x400c rounded up to 8
  EXPECT_EQ(layout.allocate(0, 4, 4, MemoryRegion::Any), 0x4018u);
  EXPECT_EQ(layout.allocate(1, 4, 4, MemoryRegion::Any), 0x4000u);  // tiles have their own cursors
  EXPECT_EQ(layout.allocate(1, 4, 4, MemoryRegion::High), 0x80000u);
  // Any and Low draw on one cursor: this follows the 4 bytes at 0x4000, unmoved by the High
  // request in between.
  EXPECT_EQ(layout.allocate(1, 4, 4, MemoryRegion::Low), 0x4004u);
}

TEST(TileMemoryLayoutTest, CommonAddressLiesPastEveryTilesCursor) {
  TileMemoryLayout layout(4);
  layout.allocate(1, 100, 4, MemoryRegion::Any);
  layout.allocate(2, 40, 4, MemoryRegion::Any);
  const std::vector<uint16_t> tiles = {0, 1, 2};
  // Tile 1 is furthest along at 0x4000 + 100 = 0x4064, which rounds up to 0x4068; 64 more bytes
  // leave the cursors at 0x40a8.
  EXPECT_EQ(layout.allocate_common(tiles, 64, 8, MemoryRegion::Any), 0x4068u);
  // All three moved on together; tile 3 is untouched.
  EXPECT_EQ(layout.allocate(0, 4, 4, MemoryRegion::Any), 0x40a8u);
  EXPECT_EQ(layout.allocate(2, 4, 4, MemoryRegion::Any), 0x40a8u);
  EXPECT_EQ(layout.allocate(3, 4, 4, MemoryRegion::Any), 0x4000u);
}

TEST(TileMemoryLayoutTest, FillsLowThenHighThenStartsOverWithoutCrossingARegionEnd) {
  TileMemoryLayout layout(1);
  const uint32_t bytes = 4148 * 4;
  uint32_t previous = 0;
  bool saw_high = false;
  bool wrapped = false;
  // 200 blocks of 16592 bytes come to 3318400, enough to fill both regions and force a restart.
  for (int i = 0; i < 200; ++i) {
    const uint32_t a = layout.allocate(0, bytes, 4, MemoryRegion::Any);
    ASSERT_EQ(a % 4, 0u);
    if (a < kLowRegionEnd) {
      ASSERT_GE(a, kLowDataStart);
      ASSERT_LE(a + bytes, kLowRegionEnd);
    } else {
      ASSERT_LE(a + bytes, kHighRegionEnd);
      saw_high = true;
    }
    if (a < previous) wrapped = true;
    previous = a;
  }
  EXPECT_TRUE(saw_high);
  EXPECT_TRUE(wrapped);
}

TEST(TileMemoryLayoutTest, RegionRequestsStayInTheirRegion) {
  TileMemoryLayout layout(2);
  // 500 blocks of 16000 bytes per region make each one start over repeatedly, without spilling
  // into the other.
  for (int i = 0; i < 500; ++i) {
    const uint32_t low = layout.allocate(0, 16000, 8, MemoryRegion::Low);
    ASSERT_GE(low, kLowDataStart);
    ASSERT_LE(low + 16000, kLowRegionEnd);
    const uint32_t high = layout.allocate(0, 16000, 4, MemoryRegion::High);
    ASSERT_GE(high, kLowRegionEnd);
    ASSERT_LE(high + 16000, kHighRegionEnd);
  }
}

}  // namespace
}  // namespace orvex::snapgen
