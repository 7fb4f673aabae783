#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "codegen/error.h"
#include "codegen/placement/materialized_schedule.h"
#include "codegen/problem/phase_context.h"

namespace orvex::codegen {

// The schedule of `order`: places the transfers of `context` one after
// another in exactly that order with `MaterializedSchedule::append`, each at
// the largest end cycle of its predecessors (0 without any), with
// `incremental` passed on; then sets `horizon` to the builder's event cycles
// and finishes the schedule as the check that every tile program can be
// finished (the finished programs stay with the schedule for whoever reads
// them later). Makes no choices of its own.
//
// Fails with `Overflow` when `order` is not as long as the transfer list
// (before anything is built); with `Invariant` "exchange order is not a
// topological permutation" at the first entry that is out of range, repeats
// an earlier entry, or comes before one of its predecessors; with the error
// of a failing append unchanged; and with `Exchange` when the finish check
// fails. Every failure drops the partial schedule.
LoweringResult<MaterializedSchedule> materialize_schedule_order(const PhaseContext& context,
                                                                std::span<const size_t> order, bool incremental);

// The schedule of `order` as `materialize_schedule_order` makes it without
// incremental validation, when its horizon comes out below `bound`; nothing
// when it does not or when the order cannot be materialised. Placing a
// transfer only ever raises tile horizons, so once a tile reaches `bound`
// nothing after it could make the schedule shorter: the placement stops
// there, and the finish check is not run either. It goes on to the end, and
// finishes, whenever placing and finishing can log
// (`exchange::placement_events_enabled`), so that the log holds the same
// events as a full materialisation's.
std::optional<MaterializedSchedule> materialize_order_below(const PhaseContext& context,
                                                            std::span<const size_t> order, uint32_t bound);

}  // namespace orvex::codegen
