/*
 * Runs one phase through the recipe cache or straight through the scheduler, and brings both
 * outcomes into one `PhaseRun`.
 */
#include "codegen/phase_scheduler.h"

#include <utility>

namespace orvex::codegen {

LoweringResult<PhaseRun> schedule_phase_run(PhaseScheduler& scheduler, RecipeCache* cache, uint16_t tile_count,
                                            const snapshot::ExchangeScheduleProblem& problem) {
  if (cache != nullptr) {
    LoweringResult<CachedRun> cached = cache->schedule_problem(tile_count, problem);
    if (!cached) return tl::unexpected(std::move(cached.error()));
    return PhaseRun{std::move(cached->problem), std::move(cached->result)};
  }
  LoweringResult<ExchangeRunResult> run = scheduler.schedule(tile_count, problem);
  if (!run) return tl::unexpected(std::move(run.error()));
  // Without a cached problem, `scheduled_problem` returns a reference to the caller's own, which
  // must outlive that use.
  return PhaseRun{std::nullopt, std::move(*run)};
}

}  // namespace orvex::codegen
