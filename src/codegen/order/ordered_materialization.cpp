#include "codegen/order/ordered_materialization.h"

#include <algorithm>
#include <cassert>
#include <optional>
#include <vector>

#include "exchange/placement_events.h"

namespace orvex::codegen {

namespace {

// Appends the transfers of `order` to `schedule` one after another, each at
// the largest end cycle of its predecessors. After every append it asks
// `keep_going(t)` whether to go on; returns false as soon as that says no,
// true when every transfer was placed.
template <typename KeepGoing>
LoweringResult<bool> place_in_order(const PhaseContext& context, std::span<const size_t> order, bool incremental,
                                    MaterializedSchedule& schedule, KeepGoing&& keep_going) {
  const SchedulingProblem& problem = context.problem;
  const size_t n = problem.pending.size();
  EndpointFrontier frontier(problem.tile_count);
  // When no transfer waits for another, every transfer is ready at cycle 0:
  // the predecessor lists, all empty, are not read per placement, and no end
  // cycle is kept, only which transfers were placed.
  const bool dependent = std::any_of(problem.predecessors.begin(), problem.predecessors.end(),
                                     [](const std::vector<size_t>& p) { return !p.empty(); });
  std::vector<bool> placed(n);
  std::vector<uint32_t> ends(dependent ? n : 0);
  for (size_t i = 0; i < order.size(); ++i) {
    const size_t t = order[i];
    if (t >= n || placed[t]) return invariant_error("exchange order is not a topological permutation");
    // The order jumps about the pending list: ask for the next transfer's
    // record now, so that it has arrived when its placement starts.
    if (i + 1 < order.size() && order[i + 1] < n) {
      const char* next = reinterpret_cast<const char*>(&problem.pending[order[i + 1]]);
      __builtin_prefetch(next);
      __builtin_prefetch(next + sizeof(PendingTransfer) - 1);
    }
    uint32_t ready_cycle = 0;
    if (dependent) {
      for (size_t p : problem.predecessors[t]) {
        if (!placed[p]) return invariant_error("exchange order is not a topological permutation");
        ready_cycle = std::max(ready_cycle, ends[p]);
      }
    }
    auto end = schedule.append(context, t, ready_cycle, incremental, frontier);
    if (!end) return tl::unexpected(std::move(end.error()));
    placed[t] = true;
    if (dependent) ends[t] = *end;
    if (!keep_going(t)) return false;
  }
  return true;
}

}  // namespace

LoweringResult<MaterializedSchedule> materialize_schedule_order(const PhaseContext& context,
                                                                std::span<const size_t> order, bool incremental) {
  const SchedulingProblem& problem = context.problem;
  if (order.size() != problem.pending.size()) return tl::unexpected(ExchangeLoweringError::overflow());

  MaterializedSchedule schedule = MaterializedSchedule::create(problem.tile_count, problem.pending);
  auto placed = place_in_order(context, order, incremental, schedule, [](size_t) { return true; });
  if (!placed) return tl::unexpected(std::move(placed.error()));
  schedule.horizon = schedule.builder.event_cycles();
  if (const auto& finished = schedule.finish(); !finished) {
    return tl::unexpected(ExchangeLoweringError(finished.error()));
  }
  return schedule;
}

std::optional<MaterializedSchedule> materialize_order_below(const PhaseContext& context,
                                                            std::span<const size_t> order, uint32_t bound) {
  const SchedulingProblem& problem = context.problem;
  if (order.size() != problem.pending.size()) return std::nullopt;

  MaterializedSchedule schedule = MaterializedSchedule::create(problem.tile_count, problem.pending);
  // An append changes the horizons of the transfer's own tiles only, and
  // only upwards, so the largest of them so far is the phase's horizon so far.
  uint32_t horizon = 0;
  const bool may_stop = !exchange::placement_events_enabled();
  auto placed = place_in_order(context, order, false, schedule, [&](size_t t) {
    problem.pending[t].for_each_tile(
        [&](uint16_t tile) { horizon = std::max(horizon, schedule.builder.tile(tile).horizon); });
    return horizon < bound || !may_stop;
  });
  if (!placed || !*placed) return std::nullopt;
  schedule.horizon = schedule.builder.event_cycles();
  assert(schedule.horizon == horizon);
  if (!schedule.finish() || schedule.horizon >= bound) return std::nullopt;
  return schedule;
}

}  // namespace orvex::codegen
