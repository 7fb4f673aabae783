#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "codegen/memory_element.h"

namespace orvex::codegen {

// One interval [start, end) during which one side of one transfer uses some
// SRAM elements of a tile.
struct MemoryAccess {
  std::vector<ExchangeMemoryElement> elements;  // ascending, without repetition
  uint32_t start = 0;
  uint32_t end = 0;

  friend bool operator==(const MemoryAccess&, const MemoryAccess&) = default;
};

// The memory use of one tile over the phase, in placement order: the
// intervals in which it reads for its own sends and those in which it writes
// what it receives. A send and a receive that touch one element must not
// overlap in time; this is checked per element, not per byte.
struct TileMemorySchedule {
  std::vector<MemoryAccess> sends;
  std::vector<MemoryAccess> receives;

  friend bool operator==(const TileMemorySchedule&, const TileMemorySchedule&) = default;
};

// How far a send that reads `elements` (ascending) during [start, end) must
// move later to clear every receive of `tile` that overlaps it in time and
// writes one of those elements: the largest (receive end - start), or 0 when
// nothing conflicts. Membership is tested by binary search in `elements`.
uint32_t send_memory_delay(const TileMemorySchedule& tile, std::span<const ExchangeMemoryElement> elements,
                           uint32_t start, uint32_t end);

// How far a receive that writes the contiguous elements `span` during
// [start, end) must move later to clear every send of `tile` that overlaps it
// in time and reads one of those elements: the largest (send end - start), or
// 0 when nothing conflicts.
uint32_t receive_memory_delay(const TileMemorySchedule& tile, const MemoryElementRange& span, uint32_t start,
                              uint32_t end);

}  // namespace orvex::codegen
