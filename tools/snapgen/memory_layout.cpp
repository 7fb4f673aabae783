/*
 * Hands out buffer addresses by moving a low and a high cursor forward on each tile. allocate is
 * the single-tile case of allocate_common, which tries the permitted regions through try_place,
 * low before high. When none has room it resets cursors and places again, so later buffers may
 * reuse addresses given out earlier.
 */
#include "snapgen/memory_layout.h"

#include <algorithm>
#include <cassert>

namespace orvex::snapgen {
namespace {

constexpr uint32_t kLargestBuffer = 0x4000 + 0x400;

// Works only for a power of two: 13 aligned to 8 is (13 + 7) & ~7 = 16.
uint32_t align_up(uint32_t value, uint32_t align) { return (value + align - 1) & ~(align - 1); }

uint32_t region_start(MemoryRegion region) { return region == MemoryRegion::High ? kLowRegionEnd : kLowDataStart; }
uint32_t region_end(MemoryRegion region) { return region == MemoryRegion::High ? kHighRegionEnd : kLowRegionEnd; }

}  // namespace

TileMemoryLayout::TileMemoryLayout(uint16_t tile_count) : cursors_(tile_count) { assert(tile_count >= 1); }

uint32_t TileMemoryLayout::allocate(uint16_t tile, uint32_t bytes, uint32_t align, MemoryRegion region) {
  return allocate_common(std::span<const uint16_t>(&tile, 1), bytes, align, region);
}

// Finds one address that suits all the tiles by starting at their furthest cursor; tiles that were
// behind skip the gap. Cursors move only after the fit is certain, so a failed try changes
// nothing.
bool TileMemoryLayout::try_place(std::span<const uint16_t> tiles, uint32_t bytes, uint32_t align,
                                 MemoryRegion region, uint32_t& address) {
  uint32_t start = region_start(region);
  for (uint16_t tile : tiles) {
    const Cursors& c = cursors_[tile];
    start = std::max(start, region == MemoryRegion::High ? c.high : c.low);
  }
  start = align_up(start, align);
  // The first test guards the second: with start past the end, the unsigned subtraction would wrap
  // to a huge value and the buffer would seem to fit.
  if (start > region_end(region) || region_end(region) - start < bytes) return false;
  for (uint16_t tile : tiles) {
    Cursors& c = cursors_[tile];
    (region == MemoryRegion::High ? c.high : c.low) = start + bytes;
  }
  address = start;
  return true;
}

uint32_t TileMemoryLayout::allocate_common(std::span<const uint16_t> tiles, uint32_t bytes, uint32_t align,
                                           MemoryRegion region) {
  assert(!tiles.empty());
  assert(align == 4 || align == 8);
  assert(bytes <= kLargestBuffer);
  for (uint16_t tile : tiles) {
    assert(tile < cursors_.size());
    (void)tile;
  }
  uint32_t address = 0;
  if (region != MemoryRegion::High && try_place(tiles, bytes, align, MemoryRegion::Low, address)) return address;
  if (region != MemoryRegion::Low && try_place(tiles, bytes, align, MemoryRegion::High, address)) return address;
  // Full: start the region over on every tile involved.
  const MemoryRegion wrapped = region == MemoryRegion::High ? MemoryRegion::High : MemoryRegion::Low;
  // Only regions the caller permits are reset. When both are permitted, both start over and the
  // buffer goes into the low one.
  for (uint16_t tile : tiles) {
    Cursors& c = cursors_[tile];
    if (region != MemoryRegion::High) c.low = kLowDataStart;
    if (region != MemoryRegion::Low) c.high = kLowRegionEnd;
  }
  const bool placed = try_place(tiles, bytes, align, wrapped, address);
  assert(placed && "a buffer always fits a fresh region");
  (void)placed;
  return address;
}

}  // namespace orvex::snapgen
