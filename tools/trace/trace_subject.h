#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "codegen/publish/physical_phase.h"
#include "codegen/publish/row_fingerprint.h"
#include "trace/tile_range.h"

namespace orvex::trace {

// One scheduled phase as the exporters draw it, with the tiles to show.
// Requires: `run` is set; `physical` and every per-tile list of the phase
// cover `tiles`.
struct TraceSubject {
  const codegen::ExchangeRunResult* run = nullptr;
  std::span<const uint16_t> physical;  // physical tile identifier per logical tile
  TileRange tiles;                     // the logical tiles drawn
  uint32_t transfers = 0;              // transfers of the scheduled problem
  bool select_widths = false;          // the run compared ordinary with paired transfers
};

// What the exporters print about the run besides the activities.
struct TraceSummary {
  uint32_t phase = 0;
  uint32_t tile_count = 0;  // tiles of the phase, drawn or not
  TileRange tiles;
  uint32_t transfers = 0;
  bool select_widths = false;
  uint32_t horizon = 0;
  uint32_t initial_horizon = 0;
  uint32_t endpoint_lower_bound = 0;
  uint32_t lower_bound_gap = 0;  // horizon minus the lower bound, 0 when the bound is larger
  uint64_t neighborhood_improvements = 0;
  bool reused = false;
  uint64_t row_fingerprint = 0;  // of all the phase's programs, whatever the range
  uint64_t activities = 0;       // activities on the drawn tiles
  uint32_t last_cycle = 0;       // latest end or memory end on the drawn tiles, at least the horizon
};

// Gathers the summary; the fingerprint is the one orvex-tests prints.
TraceSummary summarize_trace(const TraceSubject& subject);

// A byte address as 0x and 8 lower-case hexadecimal digits.
std::string address_text(uint32_t address);

}  // namespace orvex::trace
