/*
 * Serves exchange schedules from a per-phase map of recipes, falling back to a full width
 * selection. A request passes through validation, topology and conversion to pending transfers,
 * then through select, and the result is finished and converted back to snapshot form. Inside
 * select, a recipe with a matching signature is replayed first; if the replay gives an error or no
 * result, control falls through to the full selection, whose outcome replaces the recipe. The map
 * is the only state kept between calls, and a replay leaves it untouched.
 */
#include "codegen/reuse/cache.h"

#include <algorithm>
#include <memory>

#include "codegen/order/improve.h"
#include "codegen/problem/snapshot_validation.h"
#include "codegen/publish/schedule_driver.h"
#include "codegen/reuse/normalized_rows.h"
#include "codegen/reuse/recipe_replay.h"
#include "codegen/reuse/shape_signature.h"
#include "codegen/reuse/width_selection.h"
#include "runtime/log.h"

namespace orvex::codegen {
namespace {

constexpr const char* kTarget = "orvex_codegen::exchange::reuse";

// The transfers as they were scheduled, back in snapshot form.
std::vector<snapshot::ExchangeScheduleTransfer> scheduled_transfers(std::vector<PendingTransfer>&& chosen) {
  // Consumes the chosen transfers and keeps their order, so entry i of the result describes entry
  // i of the input.
  std::vector<snapshot::ExchangeScheduleTransfer> transfers;
  transfers.reserve(chosen.size());
  for (PendingTransfer& p : chosen) {
    transfers.push_back(
        {p.source, p.source_addresses.to_vector(), p.destinations.to_vector(), p.words, p.width});
  }
  return transfers;
}

}  // namespace

LoweringResult<std::pair<snapshot::ExchangeScheduleProblem, ExchangeRunResult>> ExchangeScheduleCache::schedule_problem(
    uint16_t tile_count, const snapshot::ExchangeScheduleProblem& problem) {
  // The tile count is held to exactly the rule of snapshot validation.
  const snapshot::ExchangeScheduleSnapshot header{snapshot::kSnapshotSchemaVersion, tile_count, {}};
  // Runs before the topology is built and the transfers are converted, so an unacceptable tile
  // count is reported ahead of any error in the problem itself.
  if (LoweringResult<void> valid = validate_snapshot(header); !valid) return tl::unexpected(std::move(valid.error()));

  exchange::ExchangeResult<exchange::Topology> topology = exchange::Topology::q940_prefix(tile_count);
  if (!topology) return tl::unexpected(ExchangeLoweringError(topology.error()));

  LoweringResult<std::vector<PendingTransfer>> pending = pending_from_problem(problem, tile_count);
  if (!pending) return tl::unexpected(std::move(pending.error()));
  // A single paired transfer rejects the whole problem, while an empty transfer list passes this
  // check.
  if (std::any_of(pending->begin(), pending->end(),
                  [](const PendingTransfer& p) { return p.width == snapshot::ExchangeItemWidth::Paired64; })) {
    return invalid_snapshot("width selection requires an ordinary-transfer capture");
  }

  LoweringResult<ScheduledPending> selected = select(problem.phase, *topology, std::move(*pending), tile_count);
  if (!selected) return tl::unexpected(std::move(selected.error()));

  // Finishing first lets the transfers be moved into the returned problem;
  // the conversion itself cannot fail.
  LoweringResult<ExchangeRunResult> run = finish_exchange_run(
      tile_count, problem.phase, std::move(selected->receive.incoming_bases), std::move(selected->improved));
  if (!run) return tl::unexpected(std::move(run.error()));
  snapshot::ExchangeScheduleProblem scheduled{problem.phase, scheduled_transfers(std::move(selected->pending))};
  return std::pair<snapshot::ExchangeScheduleProblem, ExchangeRunResult>(std::move(scheduled), std::move(*run));
}

LoweringResult<ScheduledPending> ExchangeScheduleCache::select(uint32_t phase, const exchange::Topology& topology,
                                                               std::vector<PendingTransfer>&& pending,
                                                               uint16_t tile_count) {
  // Computed before the pending transfers are moved into the full selection, because the same
  // value is needed afterwards to label the new recipe.
  const uint64_t signature = shape_signature(pending, tile_count);

  if (const auto found = recipes_.find(phase); found != recipes_.end()) {
    // Copying the handle shares ownership, so the recipe stays alive independently of its map
    // entry.
    const ScheduleRecipeHandle recipe = found->second;
    if (recipe->signature == signature && recipe->widths.size() == pending.size()) {
      // The pending transfers are passed without a move, since the full selection below still
      // needs them when the replay yields nothing.
      LoweringResult<std::optional<ScheduledPending>> replayed =
          replay_schedule_recipe(*recipe, topology, pending, tile_count);
      if (!replayed) {
        ORVEX_EVENT(log::Level::Debug, kTarget, "exchange choices require reoptimization after placement",
                    {"phase", phase}, {"error", replayed.error().message()});
      } else if (*replayed) {
        ORVEX_EVENT(log::Level::Info, kTarget, "reused exchange optimization after validating relocated rows",
                    {"phase", phase});
        // The first dereference opens the expected, the second the optional; an empty optional
        // skips both branches and reaches the full selection without a log entry.
        return std::move(**replayed);
      }
    }
  }

  LoweringResult<ScheduledPending> selected = select_transfer_widths(phase, topology, std::move(pending), tile_count);
  if (!selected) return selected;
  // Rows are obtained before the map is touched, so a failure here returns the error and leaves an
  // earlier recipe for the phase in place.
  LoweringResult<NormalizedRows> rows = normalized_rows(selected->improved.schedule);
  if (!rows) return tl::unexpected(std::move(rows.error()));

  auto recipe = std::make_shared<ScheduleRecipe>();
  recipe->widths.reserve(selected->pending.size());
  for (const PendingTransfer& p : selected->pending) recipe->widths.push_back(p.width);
  recipe->order = selected->improved.schedule.order;
  recipe->rows = std::move(*rows);
  recipe->signature = signature;
  // Overwrites an existing entry, which a plain insert would keep; handles already given out still
  // refer to the old recipe.
  recipes_.insert_or_assign(phase, ScheduleRecipeHandle(std::move(recipe)));
  return selected;
}

// The returned handle shares ownership, so it remains usable after the entry is replaced or the
// cache is cleared.
ScheduleRecipeHandle ExchangeScheduleCache::recipe(uint32_t phase) const {
  const auto found = recipes_.find(phase);
  return found == recipes_.end() ? nullptr : found->second;
}

}  // namespace orvex::codegen
