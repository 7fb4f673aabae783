#include "trace/tile_lanes.h"

#include <algorithm>

namespace orvex::trace {

std::vector<TraceSlice> tile_slices(std::span<const codegen::ExchangeActivity> activities) {
  std::vector<TraceSlice> slices;
  slices.reserve(activities.size() * 2);
  for (const codegen::ExchangeActivity& a : activities) {
    slices.push_back({&a, a.start, a.end, false, 0});
    if (a.memory_end > a.end) slices.push_back({&a, a.end, a.memory_end, true, 0});
  }
  std::stable_sort(slices.begin(), slices.end(),
                   [](const TraceSlice& x, const TraceSlice& y) { return x.start < y.start; });

  // Processing intervals by start and reusing the lowest free lane uses the
  // fewest lanes possible, so a tile without overlaps stays on one row.
  std::vector<uint32_t> lane_free;  // per lane: the cycle from which it is free
  for (TraceSlice& slice : slices) {
    const auto free =
        std::find_if(lane_free.begin(), lane_free.end(), [&](uint32_t cycle) { return cycle <= slice.start; });
    slice.lane = static_cast<uint32_t>(free - lane_free.begin());
    if (free == lane_free.end()) {
      lane_free.push_back(slice.end);
    } else {
      *free = slice.end;
    }
  }
  return slices;
}

uint32_t lane_count(std::span<const TraceSlice> slices) {
  uint32_t count = 0;
  for (const TraceSlice& slice : slices) count = std::max(count, slice.lane + 1);
  return count;
}

}  // namespace orvex::trace
