#pragma once

#include <cstdint>

#include "codegen/error.h"
#include "codegen/phase_scheduler.h"
#include "codegen/publish/physical_phase.h"
#include "snapshot/snapshot.h"

namespace orvex::trace {

// One phase scheduled for drawing.
struct ScheduledPhase {
  codegen::ExchangeRunResult run;
  uint32_t transfers = 0;  // transfers of the problem as scheduled
};

// Schedules `problem` through the scheduler interface orvex-tests runs on
// (codegen::ProductionScheduler in the program), with the calls one of its runs
// makes, so the published phase and its row fingerprint are the ones
// orvex-tests reports: without `select_widths` the plain scheduling call, with
// it a fresh recipe cache and one call through it (the full selection of
// ordinary against paired transfers). The result is then checked against the
// problem as scheduled, so that a broken schedule is never drawn. Errors of
// either step are returned unchanged.
// Requires: the snapshot holding `problem` passed its validation.
codegen::LoweringResult<ScheduledPhase> schedule_phase(codegen::PhaseScheduler& scheduler, uint16_t tile_count,
                                                       const snapshot::ExchangeScheduleProblem& problem,
                                                       bool select_widths);

}  // namespace orvex::trace
