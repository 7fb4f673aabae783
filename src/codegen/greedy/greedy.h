#pragma once

#include "codegen/error.h"
#include "codegen/placement/materialized_schedule.h"
#include "codegen/problem/phase_context.h"

namespace orvex::codegen {

// The first schedule of a phase, by greedy list scheduling: repeatedly place,
// among the transfers whose predecessors are all placed, the one that can
// start earliest under the current tile frontiers, preferring on a tie the
// one whose tiles carry the most remaining load, then more destinations,
// more items, the lower source tile and the lower position (see
// `TransferScheduler`). Each transfer is placed with
// `MaterializedSchedule::append` at the largest end cycle of its
// predecessors, with `incremental` passed on.
//
// Returns the schedule with every transfer placed and `horizon` set to the
// builder's event cycles; the builder is not finished. Returns the first
// error of an append unchanged, dropping the partial schedule.
// Deterministic: the same inputs give the same order, placements and
// programs.
//
LoweringResult<MaterializedSchedule> materialize_greedy_schedule_impl(const PhaseContext& context, bool incremental);

}  // namespace orvex::codegen
