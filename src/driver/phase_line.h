#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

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

// The value of one field of the phase line: a count, a duration (printed as
// milliseconds with three decimals), a flag, a row fingerprint (16 hex
// digits), or a fixed text.
struct RowFingerprint {
  uint64_t value = 0;
};
using PhaseLineValue = std::variant<uint64_t, std::chrono::nanoseconds, bool, RowFingerprint, std::string_view>;

// One "key=value" field of the phase line.
struct PhaseLineField {
  std::string_view key;
  PhaseLineValue value;
};

// Every field of the phase line of `report`, in line order, from `phase` to
// `invariants`. The line and the JSON export are both written from this list,
// so they always hold the same fields.
std::vector<PhaseLineField> phase_line_fields(const PhaseReport& report);

// A field's value as the phase line prints it.
std::string format_phase_line_value(const PhaseLineValue& value);

// The phase line, without its line break:
// "phase=.. transfers=.. ... rowFingerprint=<16 hex digits> invariants=PASS".
// lowerBoundGapCycles saturates at 0; durations print as milliseconds with
// three decimals.
std::string format_phase_line(const PhaseReport& report);

}  // namespace orvex::driver
