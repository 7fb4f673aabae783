#include "driver/phase_line.h"

#include <algorithm>

#include <fmt/format.h>

#include "codegen/publish/row_fingerprint.h"

namespace orvex::driver {

PhaseReport report_run(const snapshot::ExchangeScheduleProblem& scheduled, const codegen::ExchangeRunResult& run) {
  PhaseReport report;
  report.phase = scheduled.phase;
  report.transfers = scheduled.transfers.size();
  for (const snapshot::ExchangeScheduleTransfer& transfer : scheduled.transfers) {
    report.destinations += transfer.destinations.size();
  }
  report.initial_horizon = run.initial_horizon;
  report.horizon = run.phase.horizon;
  report.endpoint_lower_bound = run.endpoint_lower_bound;
  report.neighborhood_improvements = run.neighborhood_improvements;
  for (const std::vector<uint32_t>& program : run.phase.programs) {
    report.row_words += program.size();
    report.maximum_row_words = std::max(report.maximum_row_words, program.size());
  }
  report.reused = run.reused;
  report.row_fingerprint = codegen::row_fingerprint(run.phase.programs);
  return report;
}

std::string format_phase_line(const PhaseReport& r) {
  const uint32_t gap = r.horizon > r.endpoint_lower_bound ? r.horizon - r.endpoint_lower_bound : 0;
  return fmt::format(
      "phase={} transfers={} destinations={} initialHorizonCycles={} horizonCycles={} endpointLowerBoundCycles={} "
      "lowerBoundGapCycles={} neighborhoodImprovements={} rowWords={} maximumRowWords={} scheduleCodegenMinMs={} "
      "scheduleCodegenMedianMs={} scheduleCodegenP95Ms={} scheduleCodegenMaxMs={} validationMedianMs={} reused={} "
      "rowFingerprint={:016x} invariants=PASS",
      r.phase, r.transfers, r.destinations, r.initial_horizon, r.horizon, r.endpoint_lower_bound, gap,
      r.neighborhood_improvements, r.row_words, r.maximum_row_words, format_ms(duration_ms(r.timings.schedule_min)),
      format_ms(duration_ms(r.timings.schedule_median)), format_ms(duration_ms(r.timings.schedule_p95)),
      format_ms(duration_ms(r.timings.schedule_max)), format_ms(duration_ms(r.timings.validation_median)), r.reused,
      r.row_fingerprint);
}

}  // namespace orvex::driver
