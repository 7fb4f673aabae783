#include "trace/phase_schedule.h"

#include <memory>
#include <utility>

namespace orvex::trace {

codegen::LoweringResult<ScheduledPhase> schedule_phase(codegen::PhaseScheduler& scheduler, uint16_t tile_count,
                                                       const snapshot::ExchangeScheduleProblem& problem,
                                                       bool select_widths) {
  ScheduledPhase scheduled;
  if (select_widths) {
    const std::unique_ptr<codegen::RecipeCache> cache = scheduler.make_recipe_cache();
    codegen::LoweringResult<codegen::CachedRun> cached = cache->schedule_problem(tile_count, problem);
    if (!cached) return tl::unexpected(cached.error());
    if (codegen::LoweringResult<void> valid = scheduler.validate(tile_count, cached->problem, cached->result.phase);
        !valid) {
      return tl::unexpected(valid.error());
    }
    scheduled.transfers = static_cast<uint32_t>(cached->problem.transfers.size());
    scheduled.run = std::move(cached->result);
    return scheduled;
  }
  codegen::LoweringResult<codegen::ExchangeRunResult> run = scheduler.schedule(tile_count, problem);
  if (!run) return tl::unexpected(run.error());
  if (codegen::LoweringResult<void> valid = scheduler.validate(tile_count, problem, run->phase); !valid) {
    return tl::unexpected(valid.error());
  }
  scheduled.transfers = static_cast<uint32_t>(problem.transfers.size());
  scheduled.run = std::move(*run);
  return scheduled;
}

}  // namespace orvex::trace
