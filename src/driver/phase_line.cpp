/*
 * Turns the result of one run into a phase report, and the report into a printed line of key=value
 * fields. The counts come from the scheduled problem and the run, and the caller adds the timings.
 * The field list fixes the keys and their order while the values are still typed; they become text
 * only in the formatting step.
 */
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
    // Counts a destination once per transfer that names it: transfers with 2 and 3 destinations
    // give 5.
    report.destinations += transfer.destinations.size();
  }
  report.initial_horizon = run.initial_horizon;
  report.horizon = run.phase.horizon;
  report.endpoint_lower_bound = run.endpoint_lower_bound;
  report.neighborhood_improvements = run.neighborhood_improvements;
  for (const std::vector<uint32_t>& program : run.phase.programs) {
    report.row_words += program.size();
    // Starts from 0, so a run without programs reports 0 for both the sum and the maximum.
    report.maximum_row_words = std::max(report.maximum_row_words, program.size());
  }
  report.reused = run.reused;
  report.row_fingerprint = codegen::row_fingerprint(run.phase.programs);
  return report;
}

std::vector<PhaseLineField> phase_line_fields(const PhaseReport& r) {
  // The operands are unsigned, so a horizon below the bound would wrap around without this test.
  // Horizon 120 with bound 100 gives 20; horizon 90 with bound 100 gives 0.
  const uint32_t gap = r.horizon > r.endpoint_lower_bound ? r.horizon - r.endpoint_lower_bound : 0;
  // Counts are widened to uint64_t explicitly so that they select the count alternative of the
  // variant. The closing PASS is a constant, not a check made here: run_phase builds a report only
  // from a run whose validation succeeded.
  return {
      {"phase", uint64_t{r.phase}},
      {"transfers", uint64_t{r.transfers}},
      {"destinations", uint64_t{r.destinations}},
      {"initialHorizonCycles", uint64_t{r.initial_horizon}},
      {"horizonCycles", uint64_t{r.horizon}},
      {"endpointLowerBoundCycles", uint64_t{r.endpoint_lower_bound}},
      {"lowerBoundGapCycles", uint64_t{gap}},
      {"neighborhoodImprovements", uint64_t{r.neighborhood_improvements}},
      {"rowWords", uint64_t{r.row_words}},
      {"maximumRowWords", uint64_t{r.maximum_row_words}},
      {"scheduleCodegenMinMs", r.timings.schedule_min},
      {"scheduleCodegenMedianMs", r.timings.schedule_median},
      {"scheduleCodegenP95Ms", r.timings.schedule_p95},
      {"scheduleCodegenMaxMs", r.timings.schedule_max},
      {"validationMedianMs", r.timings.validation_median},
      {"reused", r.reused},
      {"rowFingerprint", RowFingerprint{r.row_fingerprint}},
      {"invariants", std::string_view("PASS")},
  };
}

std::string format_phase_line_value(const PhaseLineValue& value) {
  struct Formatter {
    std::string operator()(uint64_t n) const { return fmt::format("{}", n); }
    std::string operator()(std::chrono::nanoseconds d) const { return format_ms(duration_ms(d)); }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    // Zero-padded to a fixed width, so 255 prints as 00000000000000ff.
    std::string operator()(RowFingerprint f) const { return fmt::format("{:016x}", f.value); }
    std::string operator()(std::string_view text) const { return std::string(text); }
  };
  return std::visit(Formatter{}, value);
}

std::string format_phase_line(const PhaseReport& r) {
  std::string line;
  for (const PhaseLineField& field : phase_line_fields(r)) {
    // A separator goes before every field but the first, so the line has no trailing space.
    if (!line.empty()) line += ' ';
    line += field.key;
    line += '=';
    line += format_phase_line_value(field.value);
  }
  return line;
}

}  // namespace orvex::driver
