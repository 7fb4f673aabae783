#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "codegen/problem/memory_element.h"

namespace orvex::codegen {

// One interval [start, end) during which one side of one transfer uses some
// SRAM elements of a tile.
struct MemoryAccess {
  std::vector<ExchangeMemoryElement> elements;  // ascending, without repetition
  uint32_t start = 0;
  uint32_t end = 0;

  friend bool operator==(const MemoryAccess&, const MemoryAccess&) = default;
};

// A 64-bit digest of a set of elements: one bit per element, elements far
// apart sharing bits. Two sets whose digests share no bit share no element;
// the converse need not hold.
uint64_t element_digest(std::span<const ExchangeMemoryElement> elements);
uint64_t element_digest(const MemoryElementRange& span);

// The digest of the elements of the first `covered` accesses of a list.
struct AccessDigest {
  uint64_t bits = 0;
  size_t covered = 0;

  friend bool operator==(const AccessDigest&, const AccessDigest&) = default;
};

// The memory use of one tile over the phase, in placement order: the
// intervals in which it reads for its own sends and those in which it writes
// what it receives. A send and a receive that touch one element must not
// overlap in time; this is checked per element, not per byte.
//
// The digests summarise the lists so that a transfer whose elements no
// access of the tile touches is recognised without visiting the accesses.
// `add_send` / `add_receive` keep them current; accesses appended to the
// lists directly are simply not covered and get visited.
struct TileMemorySchedule {
  std::vector<MemoryAccess> sends;
  std::vector<MemoryAccess> receives;
  AccessDigest send_digest;
  AccessDigest receive_digest;

  // Appends an access and extends the matching digest.
  void add_send(MemoryAccess access);
  void add_receive(MemoryAccess access);

  friend bool operator==(const TileMemorySchedule&, const TileMemorySchedule&) = default;
};

// The latest end of the receives of `tile` that write one of `elements`
// (ascending), 0 when there is none. A send that starts at or after it can
// never be delayed by the tile's receives.
uint32_t latest_receive_end_touching(const TileMemorySchedule& tile, std::span<const ExchangeMemoryElement> elements);

// The latest end of the sends of `tile` that read an element of `span`, 0
// when there is none.
uint32_t latest_send_end_touching(const TileMemorySchedule& tile, const MemoryElementRange& span);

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
