/*
 * Adapts the free scheduling and validation functions and the recipe cache to the virtual
 * interfaces that callers hold. The scheduler itself keeps no state, and its `schedule` does not
 * consult a cache, so runs that are to share recipes must go through one cache object.
 */
#include "codegen/production_scheduler.h"

#include <utility>

#include "codegen/publish/schedule_driver.h"
#include "codegen/publish/schedule_validation.h"
#include "codegen/reuse/cache.h"

namespace orvex::codegen {
namespace {

class ProductionRecipeCache final : public RecipeCache {
 public:
  void clear() override { cache_.clear(); }

  codegen::LoweringResult<CachedRun> schedule_problem(uint16_t tile_count,
                                                      const snapshot::ExchangeScheduleProblem& problem) override {
    auto scheduled = cache_.schedule_problem(tile_count, problem);
    // The pair below may be read only after this check; a failure passes on the cache's own error.
    if (!scheduled) return tl::unexpected(std::move(scheduled.error()));
    return CachedRun{std::move(scheduled->first), std::move(scheduled->second)};
  }

 private:
  codegen::ExchangeScheduleCache cache_;
};

}  // namespace

codegen::LoweringResult<codegen::ExchangeRunResult> ProductionScheduler::schedule(
    uint16_t tile_count, const snapshot::ExchangeScheduleProblem& problem) {
  return codegen::schedule_exchange_problem(tile_count, problem);
}

codegen::LoweringResult<void> ProductionScheduler::validate(uint16_t tile_count,
                                                            const snapshot::ExchangeScheduleProblem& problem,
                                                            const codegen::PhysicalExchangePhase& phase) {
  // A `tile_count` that differs from the phase's list lengths is rejected before any program is
  // indexed.
  return codegen::validate_exchange_schedule(tile_count, problem, phase);
}

std::unique_ptr<RecipeCache> ProductionScheduler::make_recipe_cache() {
  return std::make_unique<ProductionRecipeCache>();
}

}  // namespace orvex::codegen
