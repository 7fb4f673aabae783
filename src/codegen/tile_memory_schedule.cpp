#include "codegen/tile_memory_schedule.h"

#include <algorithm>

namespace orvex::codegen {
namespace {

// The largest (access end - start) over the accesses that overlap
// [start, end) and satisfy `touches`; 0 when there is none.
template <typename Touches>
uint32_t conflict_delay(std::span<const MemoryAccess> accesses, uint32_t start, uint32_t end, Touches&& touches) {
  uint32_t delay = 0;
  for (const MemoryAccess& a : accesses) {
    const bool overlaps = a.start < end && start < a.end;
    if (!overlaps || a.end <= start || a.end - start <= delay) continue;
    if (touches(a)) delay = a.end - start;
  }
  return delay;
}

}  // namespace

uint32_t send_memory_delay(const TileMemorySchedule& tile, std::span<const ExchangeMemoryElement> elements,
                           uint32_t start, uint32_t end) {
  return conflict_delay(tile.receives, start, end, [&](const MemoryAccess& a) {
    return std::any_of(a.elements.begin(), a.elements.end(), [&](const ExchangeMemoryElement& e) {
      return std::binary_search(elements.begin(), elements.end(), e);
    });
  });
}

uint32_t receive_memory_delay(const TileMemorySchedule& tile, const MemoryElementRange& span, uint32_t start,
                              uint32_t end) {
  return conflict_delay(tile.sends, start, end, [&](const MemoryAccess& a) {
    // The span's elements are every element from `first` to `last`.
    const auto it = std::lower_bound(a.elements.begin(), a.elements.end(), span.first);
    return it != a.elements.end() && *it <= span.last;
  });
}

}  // namespace orvex::codegen
