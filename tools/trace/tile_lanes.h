#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "codegen/placement/exchange_activity.h"

namespace orvex::trace {

// One drawn interval of a tile: an activity from its start to its end, or the
// memory tail of an activity from its end to its memory end.
struct TraceSlice {
  const codegen::ExchangeActivity* activity = nullptr;
  uint32_t start = 0;
  uint32_t end = 0;
  bool memory_tail = false;
  uint32_t lane = 0;  // row of the tile's track that holds the slice
};

// The slices of one tile's activities: every activity once, then a memory
// tail for each activity whose memory end lies past its end. Slices are
// ordered by start cycle (ties keep the activity order, an activity before
// its tail) and placed into lanes so that no two slices of one lane overlap:
// each goes to the lowest lane that is free at its start. A tile whose slices
// never overlap uses lane 0 only. The slices point into `activities`.
std::vector<TraceSlice> tile_slices(std::span<const codegen::ExchangeActivity> activities);

// The number of lanes the slices use (0 for none).
uint32_t lane_count(std::span<const TraceSlice> slices);

}  // namespace orvex::trace
