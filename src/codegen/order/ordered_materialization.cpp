#include "codegen/order/ordered_materialization.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace orvex::codegen {

LoweringResult<MaterializedSchedule> materialize_schedule_order(const PhaseContext& context,
                                                                std::span<const size_t> order, bool incremental) {
  const SchedulingProblem& problem = context.problem;
  const size_t n = problem.pending.size();
  if (order.size() != n) return tl::unexpected(ExchangeLoweringError::overflow());

  MaterializedSchedule schedule = MaterializedSchedule::create(problem.tile_count, problem.pending);
  EndpointFrontier frontier(problem.tile_count);
  std::vector<std::optional<uint32_t>> ends(n);
  for (size_t t : order) {
    if (t >= n || ends[t]) return invariant_error("exchange order is not a topological permutation");
    uint32_t ready_cycle = 0;
    for (size_t p : problem.predecessors[t]) {
      if (!ends[p]) return invariant_error("exchange order is not a topological permutation");
      ready_cycle = std::max(ready_cycle, *ends[p]);
    }
    auto end = schedule.append(context, t, ready_cycle, incremental, frontier);
    if (!end) return tl::unexpected(std::move(end.error()));
    ends[t] = *end;
  }
  schedule.horizon = schedule.builder.event_cycles();
  if (const auto& finished = schedule.finish(); !finished) {
    return tl::unexpected(ExchangeLoweringError(finished.error()));
  }
  return schedule;
}

}  // namespace orvex::codegen
