#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "codegen/error.h"
#include "codegen/publish/physical_phase.h"
#include "snapshot/snapshot.h"

namespace orvex::codegen {

// What a run through the recipe cache hands back: the cache's own copy of the
// problem, which carries the chosen transfer widths, and the run result.
struct CachedRun {
  snapshot::ExchangeScheduleProblem problem;
  ExchangeRunResult result;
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

// One scheduling call as a run of orvex-tests makes it.
struct PhaseRun {
  // The cache's copy of the problem when the run went through a recipe
  // cache (it carries the chosen widths); empty for a plain call.
  std::optional<snapshot::ExchangeScheduleProblem> cached_problem;
  ExchangeRunResult result;

  // The problem as scheduled: the cache's copy, or `requested` after a plain call.
  const snapshot::ExchangeScheduleProblem& scheduled_problem(
      const snapshot::ExchangeScheduleProblem& requested) const {
    return cached_problem ? *cached_problem : requested;
  }
};

// Schedules `problem` through `cache` when one is given, else with the plain
// scheduling call of `scheduler`. Nothing else happens in between, so a caller
// may time exactly this call. Errors are returned unchanged.
LoweringResult<PhaseRun> schedule_phase_run(PhaseScheduler& scheduler, RecipeCache* cache, uint16_t tile_count,
                                            const snapshot::ExchangeScheduleProblem& problem);

}  // namespace orvex::codegen
