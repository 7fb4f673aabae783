/*
 * Schedules one phase and checks the result before handing it on. A validation failure discards
 * the finished run, so callers receive either a checked phase or an error.
 */
#include "trace/phase_schedule.h"

#include <memory>
#include <utility>

namespace orvex::trace {

codegen::LoweringResult<ScheduledPhase> schedule_phase(codegen::PhaseScheduler& scheduler, uint16_t tile_count,
                                                       const snapshot::ExchangeScheduleProblem& problem,
                                                       bool select_widths) {
  // Without width selection the cache pointer is null, which selects the plain scheduling call.
  const std::unique_ptr<codegen::RecipeCache> cache = select_widths ? scheduler.make_recipe_cache() : nullptr;
  codegen::LoweringResult<codegen::PhaseRun> run = codegen::schedule_phase_run(scheduler, cache.get(), tile_count, problem);
  if (!run) return tl::unexpected(std::move(run.error()));
  // Validation and the transfer count both use the problem as scheduled, which need not be the one
  // passed in.
  const snapshot::ExchangeScheduleProblem& scheduled = run->scheduled_problem(problem);
  if (codegen::LoweringResult<void> valid = scheduler.validate(tile_count, scheduled, run->result.phase); !valid) {
    return tl::unexpected(std::move(valid.error()));
  }
  return ScheduledPhase{std::move(run->result), static_cast<uint32_t>(scheduled.transfers.size())};
}

}  // namespace orvex::trace
