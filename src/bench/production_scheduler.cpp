/*
 * Supplies the scheduler and recipe cache that the benchmark driver runs against. Validation
 * forwards to the codegen validator and returns its verdict unchanged. Both scheduling entry
 * points ignore their arguments and return the same Invariant error as a value.
 */
#include "bench/production_scheduler.h"

#include "codegen/schedule_validation.h"

namespace orvex::bench {
namespace {

// TEMPORARY until the scheduling driver and the recipe cache are linked in.
codegen::ExchangeLoweringError not_linked() {
  return codegen::ExchangeLoweringError::invariant("the exchange scheduler is not linked into this build");
}

class ProductionRecipeCache final : public RecipeCache {
 public:
  // The cache holds no state between calls, so there is nothing to drop.
  void clear() override {}
  codegen::LoweringResult<CachedRun> schedule_problem(uint16_t, const codegen::ExchangeScheduleProblem&) override {
    return tl::unexpected(not_linked());
  }
};

}  // namespace

codegen::LoweringResult<codegen::ExchangeRunResult> ProductionScheduler::schedule(
    uint16_t, const codegen::ExchangeScheduleProblem&) {
  return tl::unexpected(not_linked());
}

codegen::LoweringResult<void> ProductionScheduler::validate(uint16_t tile_count,
                                                            const codegen::ExchangeScheduleProblem& problem,
                                                            const codegen::PhysicalExchangePhase& phase) {
  return codegen::validate_exchange_schedule(tile_count, problem, phase);
}

// Each call builds a separate cache, which the caller owns.
std::unique_ptr<RecipeCache> ProductionScheduler::make_recipe_cache() {
  return std::make_unique<ProductionRecipeCache>();
}

}  // namespace orvex::bench
