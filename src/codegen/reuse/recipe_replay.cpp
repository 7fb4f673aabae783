/*
 * Turns recorded decisions back into a schedule, with no search over widths or orders. The paired
 * forms are worked out again from the current transfers, since the recipe holds widths, order and
 * rows but no transfers. The chosen transfers feed a phase context, the recorded order is placed
 * on it, and the resulting rows decide whether the replay counts. An empty result means the recipe
 * does not fit, while an error ends the replay.
 */
#include "codegen/reuse/recipe_replay.h"

#include <cassert>
#include <string>
#include <utility>
#include <vector>

#include "codegen/order/improve.h"
#include "codegen/order/ordered_materialization.h"
#include "codegen/problem/lower_bound.h"
#include "codegen/problem/phase_context.h"
#include "codegen/publish/alignment_retry.h"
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
    // Equal shape says nothing about addresses, so a transfer recorded as paired can lack a paired
    // form now, for example when a source address is 12, which is not a multiple of 8.
    if (!alternative) return std::optional<ScheduledPending>();
    chosen.push_back(std::move(*alternative));
  }
  alternatives->clear();

  LoweringResult<PhaseContext> context = PhaseContext::create(topology, chosen, tile_count);
  if (!context) return tl::unexpected(std::move(context.error()));

  LoweringResult<MaterializedSchedule> schedule = build_with_alignment_retry(
      [&](bool incremental) { return materialize_schedule_order(*context, recipe.order, incremental); });
  if (!schedule) return tl::unexpected(std::move(schedule.error()));

  LoweringResult<NormalizedRows> rows = normalized_rows(*schedule);
  if (!rows) return tl::unexpected(std::move(rows.error()));
  if (*rows != recipe.rows) return std::optional<ScheduledPending>();

  const uint32_t bound = endpoint_work_lower_bound(chosen, tile_count);
  // Copied out first, because the braces below move the schedule away before they reach the
  // horizon.
  const uint32_t horizon = schedule->horizon;
  ImprovedSchedule improved{std::move(*schedule), std::string(kReusedStrategy), 0, horizon, bound};
  // The context borrows `chosen`; moving the vector keeps its elements where
  // they are, and the context is not used afterwards.
  return std::optional<ScheduledPending>(
      ScheduledPending{std::move(chosen), std::move(context->receive), std::move(improved)});
}

}  // namespace orvex::codegen
