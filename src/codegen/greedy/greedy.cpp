/*
 * Builds a phase's first schedule by alternating between a queue that picks the next transfer and
 * a schedule that places it, until the queue has none left.
 */
#include "codegen/greedy/greedy.h"

#include "codegen/greedy/transfer_scheduler.h"

namespace orvex::codegen {

LoweringResult<MaterializedSchedule> materialize_greedy_schedule_impl(const PhaseContext& context, bool incremental) {
  const SchedulingProblem& problem = context.problem;
  MaterializedSchedule schedule = MaterializedSchedule::create(problem.tile_count, problem.pending);
  EndpointFrontier frontier(problem.tile_count);
  TransferScheduler queue(problem);
  while (const std::optional<size_t> t = queue.next(schedule.tile_free)) {
    auto end = schedule.append(context, *t, queue.ready_cycle(*t), incremental, frontier);
    if (!end) return tl::unexpected(std::move(end.error()));
    // Follows the append because the queue needs the actual end cycle to time the transfer's
    // successors.
    queue.complete(*t, *end);
  }
  schedule.horizon = schedule.builder.event_cycles();
  return schedule;
}

}  // namespace orvex::codegen
