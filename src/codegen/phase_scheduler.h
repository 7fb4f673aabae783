#pragma once

#include <cstdint>
#include <memory>

#include "codegen/error.h"
#include "codegen/publish/physical_phase.h"
#include "snapshot/snapshot.h"

namespace orvex::codegen {

// What a run through the recipe cache hands back: the cache's own copy of the
// problem, which carries the chosen transfer widths, and the run result.
struct CachedRun {
  snapshot::ExchangeScheduleProblem problem;
  codegen::ExchangeRunResult result;
};

// One phase's recipe cache as the driver uses it.
class RecipeCache {
 public:
  virtual ~RecipeCache() = default;

  // Returns the cache to the empty state.
  virtual void clear() = 0;

  // Schedules `problem` through the cache: a miss selects widths and order
  // and records a recipe for the problem's phase, a hit replays the recipe.
  virtual codegen::LoweringResult<CachedRun> schedule_problem(uint16_t tile_count,
                                                              const snapshot::ExchangeScheduleProblem& problem) = 0;
};

// The scheduler functions one phase run calls. The program binds the
// production scheduler (production_scheduler.h); tests bind fakes.
class PhaseScheduler {
 public:
  virtual ~PhaseScheduler() = default;

  // The plain scheduling call of one run.
  virtual codegen::LoweringResult<codegen::ExchangeRunResult> schedule(
      uint16_t tile_count, const snapshot::ExchangeScheduleProblem& problem) = 0;

  // Checks every invariant of a published phase against the problem as scheduled.
  virtual codegen::LoweringResult<void> validate(uint16_t tile_count, const snapshot::ExchangeScheduleProblem& problem,
                                                 const codegen::PhysicalExchangePhase& phase) = 0;

  // A new, empty recipe cache for one phase.
  virtual std::unique_ptr<RecipeCache> make_recipe_cache() = 0;
};

}  // namespace orvex::codegen
