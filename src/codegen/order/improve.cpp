/*
 * Runs a greedy descent over transfer orders, starting from a finished schedule. Each candidate
 * order is materialised against the horizon of the best schedule so far, and a win replaces that
 * schedule, so later candidates are derived from it. The strategy name is overwritten on each win
 * and therefore names the last one.
 */
#include "codegen/order/improve.h"

#include <optional>
#include <utility>
#include <vector>

#include "codegen/order/critical_neighborhood.h"
#include "codegen/order/matching_waves.h"
#include "codegen/order/ordered_materialization.h"
#include "codegen/problem/lower_bound.h"

namespace orvex::codegen {

namespace {

// The materialised schedule of `order` when it is strictly shorter than
// `current`; nothing when it is not or cannot be materialised.
std::optional<MaterializedSchedule> shorter_candidate(const PhaseContext& context, std::span<const size_t> order,
                                                      const MaterializedSchedule& current, ImprovedSchedule& search) {
  ++search.materializations;
  return timed(search.stages.materializations,
               [&] { return materialize_order_below(context, order, current.horizon); });
}

}  // namespace

ImprovedSchedule improve_pending_schedule(const PhaseContext& context, MaterializedSchedule&& greedy) {
  const SchedulingProblem& problem = context.problem;
  ImprovedSchedule result{std::move(greedy), std::string(kFullDuplexStrategy), 0, 0,
                          endpoint_work_lower_bound(problem.pending, problem.tile_count)};
  // Read from the moved-in schedule, since `greedy` has been moved from, and before any candidate
  // can replace it.
  result.initial_horizon = result.schedule.horizon;

  if (std::optional<std::vector<size_t>> waves = timed(
          result.stages.wave_order, [&] { return point_to_point_matching_wave_order(problem, result.schedule.order); })) {
    if (std::optional<MaterializedSchedule> better = shorter_candidate(context, *waves, result.schedule, result)) {
      result.schedule = std::move(*better);
      result.strategy = kMatchingWavesStrategy;
    }
  }

  // Every neighbourhood order of the phase repairs with the same groups.
  const RepairGroups groups(problem.pending);
  for (bool local : {true, false}) {
    // Ends because every pass that continues has strictly lowered the horizon. From 100, a
    // candidate at 96 is kept; if the next reaches only 96 the mode stops, and broader mode starts
    // from the 96 schedule.
    for (;;) {
      const std::vector<size_t> order = timed(result.stages.neighborhood_orders, [&] {
        return critical_neighborhood_order(problem, groups, result.schedule, local);
      });
      // The same order would not give a strictly shorter schedule, so it is not materialised.
      if (order == result.schedule.order) break;
      std::optional<MaterializedSchedule> better = shorter_candidate(context, order, result.schedule, result);
      if (!better) break;
      result.schedule = std::move(*better);
      ++result.neighborhood_improvements;
      result.strategy = kCriticalNeighborhoodStrategy;
    }
  }
  return result;
}

}  // namespace orvex::codegen
