#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <vector>

namespace orvex::codegen {

// One SRAM element of a tile's memory. The low region (byte addresses below
// 0x80000) is made of 16 KiB elements, the high region (from 0x80000 upwards)
// of 32 KiB elements. Two accesses that touch the same element contend for it
// even when their bytes are disjoint.
//
// Elements order by region, then index; consecutive addresses map to
// consecutive elements in this order, across the region boundary too. An
// element takes four bytes: the high region of a 32-bit address space has
// fewer than 2^17 elements.
struct ExchangeMemoryElement {
  uint32_t region : 1 = 0;   // 0: low region, 1: high region
  uint32_t index : 31 = 0;   // element number within its region

  // The element's place in element order: the region above the index.
  constexpr uint32_t key() const { return (uint32_t{region} << 31) | index; }

  friend constexpr std::strong_ordering operator<=>(const ExchangeMemoryElement& a, const ExchangeMemoryElement& b) {
    return a.key() <=> b.key();
  }
  friend constexpr bool operator==(const ExchangeMemoryElement& a, const ExchangeMemoryElement& b) {
    return a.key() == b.key();
  }
};
static_assert(sizeof(ExchangeMemoryElement) == 4);

inline constexpr uint32_t kHighRegionBase = 0x80000;
inline constexpr uint32_t kLowElementBytes = 0x4000;
inline constexpr uint32_t kHighElementBytes = 0x8000;

// The element holding byte `address`.
constexpr ExchangeMemoryElement memory_element_of(uint32_t address) {
  if (address < kHighRegionBase) return {0, address >> 14};
  return {1, (address - kHighRegionBase) >> 15};
}

// The first and last element (inclusive) of a span of memory. A span touches
// every element between the two.
struct MemoryElementRange {
  ExchangeMemoryElement first;
  ExchangeMemoryElement last;
};

// The one-past-the-end byte of the span of `words` words starting at
// `address`. The byte count and the sum both saturate at 0xFFFFFFFF, so a span
// never wraps around the address space.
constexpr uint32_t span_end(uint32_t address, uint32_t words) {
  const uint32_t bytes = words > 0x3FFFFFFFu ? 0xFFFFFFFFu : words * 4;
  return bytes > 0xFFFFFFFFu - address ? 0xFFFFFFFFu : address + bytes;
}

// The elements touched by the span of `words` words at `address`; nothing when
// the span is empty (no words, or starting at the very top of memory).
std::optional<MemoryElementRange> span_element_range(uint32_t address, uint32_t words);

// The element after `e` in element order.
constexpr ExchangeMemoryElement next_memory_element(ExchangeMemoryElement e) {
  if (e.region == 0 && e.index == kHighRegionBase / kLowElementBytes - 1) return {1, 0};
  return {e.region, e.index + 1u};
}

// Appends the elements of the span of `words` words at `address` to `out`, in
// ascending order without repetition.
void append_span_memory_elements(uint32_t address, uint32_t words, std::vector<ExchangeMemoryElement>& out);

// The elements of the span of `words` words at `address`, ascending.
std::vector<ExchangeMemoryElement> span_memory_elements(uint32_t address, uint32_t words);

// True when the two spans touch at least one common SRAM element. Costs
// constant time and allocates nothing.
bool spans_share_effective_memory_element(uint32_t first_address, uint32_t first_words, uint32_t second_address,
                                          uint32_t second_words);

}  // namespace orvex::codegen
