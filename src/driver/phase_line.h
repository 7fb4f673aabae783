#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "codegen/publish/physical_phase.h"
#include "driver/run_statistics.h"
#include "snapshot/snapshot.h"

namespace orvex::driver {

// What the report line of one phase shows: counts of the last timed run, its
// statistics, and the timings of all timed runs.
struct PhaseReport {
  uint32_t phase = 0;
  std::size_t transfers = 0;
  std::size_t destinations = 0;
  uint32_t initial_horizon = 0;
  uint32_t horizon = 0;
  uint32_t endpoint_lower_bound = 0;
  uint64_t neighborhood_improvements = 0;
  std::size_t row_words = 0;          // words of all per-tile programs together
  std::size_t maximum_row_words = 0;  // words of the longest program, 0 without tiles
  bool reused = false;
  uint64_t row_fingerprint = 0;
  RunStatistics timings;
};

// The report of one run: counts taken from the problem as scheduled and from
// the run result. `timings` is left empty for the caller.
PhaseReport report_run(const snapshot::ExchangeScheduleProblem& scheduled, const codegen::ExchangeRunResult& run);

// The phase line, without its line break:
// "phase=.. transfers=.. ... rowFingerprint=<16 hex digits> invariants=PASS".
// lowerBoundGapCycles saturates at 0; durations print as milliseconds with
// three decimals.
std::string format_phase_line(const PhaseReport& report);

}  // namespace orvex::driver
