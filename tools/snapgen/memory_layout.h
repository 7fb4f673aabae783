#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace orvex::snapgen {

// Part of a tile's memory that a buffer is placed in.
enum class MemoryRegion : uint8_t {
  Low,   // [kLowDataStart, kLowRegionEnd): 16 KiB memory elements
  High,  // [kLowRegionEnd, kHighRegionEnd): 32 KiB memory elements
  Any,   // the low region while it has room, then the high region
};

// The bottom 16 KiB element is left to code and stack, as a compiler would.
inline constexpr uint32_t kLowDataStart = 0x4000;
// First byte of the high region.
inline constexpr uint32_t kLowRegionEnd = 0x80000;
// One past the last byte used: every buffer, and so every receive address
// (at most 0xFFFFC) and every sender address, stays below 1 MiB.
inline constexpr uint32_t kHighRegionEnd = 0x100000;

// Lays out exchange buffers in every tile's memory the way a compiler places
// variables: each tile bumps its own cursor per region, buffers are aligned
// and never cross the end of their region. When a region is full, allocation
// wraps to the region's start and reuses memory whose earlier contents are
// dead by then (for `Any`, both regions start over), so there is no limit on
// the number of buffers; the reuse creates ordinary memory dependencies
// between transfers.
class TileMemoryLayout {
 public:
  // Requires 1 <= tile_count.
  explicit TileMemoryLayout(uint16_t tile_count);

  // Places a buffer of `bytes` on `tile` and returns its address, a multiple
  // of `align`. Requires tile < tile count, align 4 or 8, and bytes no larger
  // than 16 KiB + 1 KiB (a buffer always fits a fresh region).
  uint32_t allocate(uint16_t tile, uint32_t bytes, uint32_t align, MemoryRegion region);

  // Places a buffer of `bytes` at one address shared by all of `tiles` (a
  // replicated variable) and returns it; requirements as for `allocate`, and
  // `tiles` not empty.
  uint32_t allocate_common(std::span<const uint16_t> tiles, uint32_t bytes, uint32_t align, MemoryRegion region);

 private:
  struct Cursors {
    uint32_t low = kLowDataStart;
    uint32_t high = kLowRegionEnd;
  };

  // Tries to place the buffer in `region` (Low or High) without wrapping.
  bool try_place(std::span<const uint16_t> tiles, uint32_t bytes, uint32_t align, MemoryRegion region,
                 uint32_t& address);

  std::vector<Cursors> cursors_;
};

}  // namespace orvex::snapgen
