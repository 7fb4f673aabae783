#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "codegen/placement/materialized_schedule.h"
#include "codegen/problem/phase_context.h"
#include "codegen/publish/physical_phase.h"

namespace orvex::codegen {

// Names of the strategies that can produce the schedule of an improvement.
inline constexpr std::string_view kFullDuplexStrategy = "full-duplex";                    // greedy, kept
inline constexpr std::string_view kMatchingWavesStrategy = "matching-waves";              // wave order won
inline constexpr std::string_view kCriticalNeighborhoodStrategy = "critical-neighborhood";  // a repair won
inline constexpr std::string_view kReusedStrategy = "reused";                             // a cached recipe

// The best schedule an improvement search found, with its statistics.
struct ImprovedSchedule {
  MaterializedSchedule schedule;            // the best schedule, with its finished programs kept
  std::string strategy;                     // which strategy produced `schedule` (the names above)
  size_t neighborhood_improvements = 0;     // critical-neighbourhood orders accepted
  uint32_t initial_horizon = 0;             // horizon of the greedy schedule as it arrived
  uint32_t endpoint_lower_bound = 0;        // no schedule of the phase can be shorter
  // Candidate orders the search materialised (the greedy schedule not
  // counted). Diagnostic only: no published result depends on it.
  size_t materializations = 0;
  // Diagnostic only, like `materializations`: whether the greedy schedule
  // was rebuilt with incremental validation, and the time of each stage
  // (the search fills its own; the greedy and preparation stages are added
  // by whoever ran them).
  bool alignment_retry = false;
  StageTimes stages{};

  // Takes on the diagnostics of a search whose schedule was not kept (the
  // other alternative of a width selection), so that they show the whole
  // run's work: adds its times and materialisations and its retry.
  void add_work_of(const ImprovedSchedule& discarded) {
    materializations += discarded.materializations;
    alignment_retry = alignment_retry || discarded.alignment_retry;
    stages += discarded.stages;
  }
};

// Improves the greedy schedule of `context` by trying other orders of its
// transfers and keeping a candidate only when its materialised horizon is
// strictly shorter: first the matching-wave order once, then repeated
// critical-neighbourhood repairs in local mode and then in broader mode, each
// mode going on while its candidates keep winning. A candidate that cannot be
// materialised counts as not shorter. Takes `greedy` over and never fails.
//
// Materialisations: at most one for the waves, and per mode one per accepted
// candidate plus at most one rejected one (an unchanged order is not
// materialised).
//
// Requires: `greedy` is a complete schedule of `context`. Every candidate
// kept instead has passed the finish check of `materialize_schedule_order`,
// and its finished programs stay with it.
ImprovedSchedule improve_pending_schedule(const PhaseContext& context, MaterializedSchedule&& greedy);

}  // namespace orvex::codegen
