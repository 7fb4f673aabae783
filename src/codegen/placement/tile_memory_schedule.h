#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "codegen/problem/memory_element.h"

namespace orvex::codegen {

// One interval [start, end) during which one side of one transfer uses an SRAM
// element of a tile.
struct ElementUse {
  uint32_t start = 0;
  uint32_t end = 0;

  friend bool operator==(const ElementUse&, const ElementUse&) = default;
};

// The uses of a tile's SRAM elements by one side (reads for its sends, or
// writes for its receives), filed under each element and, per element,
// ordered by start, so that the uses of an element during a stretch of time
// are found by a binary search instead of a walk over all of them.
//
// Per element it also keeps the latest end and the longest use: a use that
// ends after cycle c started after c minus the longest use, which bounds the
// stretch to search.
//
// Storage is two flat arrays: the elements, and the uses, where each element
// owns a block. Filing a use moves the uses of its own element that start
// later (uses mostly arrive in time order, so usually none); when the block
// is full, it grows by one place if at most a few dozen uses lie behind it in
// the array (they shift), and otherwise moves to the end with twice the room.
// Filing a use thus moves a bounded number of other uses, however the uses
// alternate between elements, and the space stays linear in the uses.
class ElementUses {
 public:
  // Makes room for `uses` uses without further allocation unless their
  // elements alternate a lot (moved blocks leave room behind), and for the
  // elements they may touch up to a few dozen: an element spans 16 or 32 KiB,
  // so a tile's uses mostly share a few elements.
  void reserve(size_t uses) {
    uses_.reserve(uses);
    elements_.reserve(std::min<size_t>(uses, 32));
  }

  // Files [start, end) under `element`.
  void add(ExchangeMemoryElement element, uint32_t start, uint32_t end);

  // The uses filed under `element`, ordered by start (uses with equal
  // starts in filing order).
  std::span<const ElementUse> of(ExchangeMemoryElement element) const;

  // The latest end of the uses of an element of `elements` (ascending), or
  // of `span`, at any time (that overlap [0, 2^32 - 1)); 0 when there is none.
  uint32_t latest_end(std::span<const ExchangeMemoryElement> elements) const;
  uint32_t latest_end(const MemoryElementRange& span) const;

  // The latest end of the uses of an element of `elements` (ascending), or
  // of `span`, that overlap [start, end); 0 when there is none.
  uint32_t latest_overlapping_end(std::span<const ExchangeMemoryElement> elements, uint32_t start,
                                  uint32_t end) const;
  uint32_t latest_overlapping_end(const MemoryElementRange& span, uint32_t start, uint32_t end) const;

  // Equal when the same elements hold the same uses, wherever their blocks
  // lie.
  friend bool operator==(const ElementUses& a, const ElementUses& b);

 private:
  struct Element {
    ExchangeMemoryElement element;
    uint32_t latest_end = 0;  // of its uses that overlap [0, 2^32 - 1)
    uint32_t longest = 0;     // the largest end - start among its uses
    uint32_t first = 0;       // its uses are uses_[first, first + count)
    uint32_t count = 0;
    uint32_t capacity = 0;  // its block is uses_[first, first + capacity)
    uint32_t last_start = 0;  // the start of its last use, the latest start
  };

  // Moves `e`'s block to the end of `uses_`, with twice the room (one place
  // for a new element).
  void relocate(Element& e);

  // The latest end among `e`'s uses that overlap [start, end).
  uint32_t latest_overlapping_end(const Element& e, uint32_t start, uint32_t end) const;
  // Calls `f(element)` for every filed element of `elements` (ascending).
  template <typename F>
  void for_each_of(std::span<const ExchangeMemoryElement> elements, F&& f) const;
  // Calls `f(element)` for every filed element of `span`.
  template <typename F>
  void for_each_in(const MemoryElementRange& span, F&& f) const;

  std::vector<Element> elements_;  // ascending by element
  std::vector<ElementUse> uses_;   // every element's block
  // Whether the blocks lie in element order, as they do until one moves.
  bool in_element_order_ = true;
};

// The memory use of one tile over the phase: the intervals in which it reads
// for its own sends and those in which it writes what it receives, per SRAM
// element. A send and a receive that touch one element must not overlap in
// time; this is checked per element, not per byte.
struct TileMemorySchedule {
  ElementUses sends;
  ElementUses receives;

  // Files a send that reads `elements` (ascending, without repetition)
  // during [start, end).
  void add_send(std::span<const ExchangeMemoryElement> elements, uint32_t start, uint32_t end);
  // Files a receive that writes the elements of `span` during [start, end).
  void add_receive(const MemoryElementRange& span, uint32_t start, uint32_t end);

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
// nothing conflicts.
uint32_t send_memory_delay(const TileMemorySchedule& tile, std::span<const ExchangeMemoryElement> elements,
                           uint32_t start, uint32_t end);

// How far a receive that writes the contiguous elements `span` during
// [start, end) must move later to clear every send of `tile` that overlaps it
// in time and reads one of those elements: the largest (send end - start), or
// 0 when nothing conflicts.
uint32_t receive_memory_delay(const TileMemorySchedule& tile, const MemoryElementRange& span, uint32_t start,
                              uint32_t end);

}  // namespace orvex::codegen
