/*
 * Lets callers reach scheduling, checking and recipe caching through the abstract interface alone.
 */
#pragma once

#include "codegen/phase_scheduler.h"

namespace orvex::codegen {

// The production scheduler: `schedule_exchange_problem`, the invariant check
// `validate_exchange_schedule` and `ExchangeScheduleCache`.
class ProductionScheduler final : public PhaseScheduler {
 public:
  // Schedules from scratch on each call, so the result's `reused` is false.
  codegen::LoweringResult<codegen::ExchangeRunResult> schedule(
      uint16_t tile_count, const snapshot::ExchangeScheduleProblem& problem) override;
  codegen::LoweringResult<void> validate(uint16_t tile_count, const snapshot::ExchangeScheduleProblem& problem,
                                         const codegen::PhysicalExchangePhase& phase) override;
  // The caller owns the cache and must keep it between runs for recipes to carry over.
  std::unique_ptr<RecipeCache> make_recipe_cache() override;
};

}  // namespace orvex::codegen
