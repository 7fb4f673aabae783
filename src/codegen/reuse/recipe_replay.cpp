#include "codegen/reuse/recipe_replay.h"

#include <cassert>
#include <string>
#include <utility>
#include <vector>

#include "codegen/order/improve.h"
#include "codegen/order/ordered_materialization.h"
#include "codegen/problem/lower_bound.h"
#include "codegen/problem/receive_configuration.h"
#include "codegen/problem/scheduling_problem.h"
#include "codegen/reuse/normalized_rows.h"
#include "codegen/reuse/width_selection.h"

namespace orvex::codegen {

LoweringResult<std::optional<ScheduledPending>> replay_schedule_recipe(const ScheduleRecipe& recipe,
                                                                       const exchange::Topology& topology,
                                                                       std::span<const PendingTransfer> pending,
                                                                       uint16_t tile_count) {
  assert(recipe.widths.size() == pending.size());
  LoweringResult<PairedAlternatives> alternatives = paired_transfer_alternatives(pending, topology, tile_count);
  if (!alternatives) return tl::unexpected(std::move(alternatives.error()));

  std::vector<PendingTransfer> chosen;
  chosen.reserve(pending.size());
  for (std::size_t i = 0; i < pending.size(); ++i) {
    if (recipe.widths[i] == snapshot::ExchangeItemWidth::Word32) {
      chosen.push_back(pending[i]);
      continue;
    }
    std::optional<PendingTransfer>& alternative = (*alternatives)[i];
    if (!alternative) return std::optional<ScheduledPending>();
    chosen.push_back(std::move(*alternative));
  }
  alternatives->clear();

  LoweringResult<ReceiveConfiguration> configuration = receive_configuration(chosen, tile_count);
  if (!configuration) return tl::unexpected(std::move(configuration.error()));
  LoweringResult<SchedulingProblem> problem = SchedulingProblem::create(chosen, tile_count);
  if (!problem) return tl::unexpected(std::move(problem.error()));

  LoweringResult<MaterializedSchedule> schedule = materialize_with_alignment_retry([&](bool incremental) {
    return materialize_schedule_order(topology, *problem, configuration->incoming_bases,
                                      configuration->receive_counts, recipe.order, incremental);
  });
  if (!schedule) return tl::unexpected(std::move(schedule.error()));

  LoweringResult<NormalizedRows> rows = normalized_rows(schedule->builder);
  if (!rows) return tl::unexpected(std::move(rows.error()));
  if (*rows != recipe.rows) return std::optional<ScheduledPending>();

  const uint32_t bound = endpoint_work_lower_bound(chosen, tile_count);
  const uint32_t horizon = schedule->horizon;
  ImprovedSchedule improved{std::move(*schedule), std::string(kReusedStrategy), 0, horizon, bound};
  // The problem borrows `chosen`; moving the vector keeps its elements where
  // they are.
  return std::optional<ScheduledPending>(ScheduledPending{std::move(chosen),
                                                          std::move(configuration->incoming_bases),
                                                          std::move(configuration->receive_counts),
                                                          std::move(improved)});
}

}  // namespace orvex::codegen
