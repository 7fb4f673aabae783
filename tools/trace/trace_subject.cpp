/*
 * Condenses a finished run into the figures shown beside its activities. Most are copied from the
 * run or the subject, and the tile count and fingerprint come from the phase's whole program list;
 * only the activity count and last cycle depend on walking the drawn tiles.
 */
#include "trace/trace_subject.h"

#include <algorithm>
#include <cassert>

#include <fmt/format.h>

#include "codegen/publish/row_fingerprint.h"

namespace orvex::trace {

TraceSummary summarize_trace(const TraceSubject& subject) {
  assert(subject.run != nullptr);
  const codegen::ExchangeRunResult& run = *subject.run;
  const codegen::PhysicalExchangePhase& phase = run.phase;
  TraceSummary s;
  s.phase = phase.phase;
  s.tile_count = static_cast<uint32_t>(phase.programs.size());
  s.tiles = subject.tiles;
  s.transfers = subject.transfers;
  s.select_widths = subject.select_widths;
  s.horizon = phase.horizon;
  s.initial_horizon = run.initial_horizon;
  s.endpoint_lower_bound = run.endpoint_lower_bound;
  // Guards an unsigned subtraction: horizon 90 with bound 100 gives 0 instead of wrapping to a
  // huge gap.
  s.lower_bound_gap = phase.horizon > run.endpoint_lower_bound ? phase.horizon - run.endpoint_lower_bound : 0;
  s.neighborhood_improvements = run.neighborhood_improvements;
  s.reused = run.reused;
  s.row_fingerprint = codegen::row_fingerprint(phase.programs);
  s.last_cycle = phase.horizon;
  for (uint32_t tile = subject.tiles.first; tile <= subject.tiles.last; ++tile) {
    assert(tile < phase.activities.size());
    for (const codegen::ExchangeActivity& a : phase.activities[tile]) {
      ++s.activities;
      s.last_cycle = std::max({s.last_cycle, a.end, a.memory_end});
    }
  }
  return s;
}

// The width of 10 includes the 0x prefix, so 0x1f40 becomes 0x00001f40.
std::string address_text(uint32_t address) { return fmt::format("{:#010x}", address); }

}  // namespace orvex::trace
