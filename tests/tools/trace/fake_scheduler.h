/*
 * Answers scheduling calls with the one run given at construction, whatever the problem, both
 * directly and through the caches it makes. Tests set the error fields and cached_problem before
 * the calls and read the counters and recorded problems afterwards. A cache works through a
 * reference to its fake, so the fake must outlive it.
 */
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "codegen/phase_scheduler.h"

namespace orvex::trace::testing {

// A scheduler that hands back a fixed run and records the calls it gets.
class FakeScheduler final : public codegen::PhaseScheduler {
 public:
  explicit FakeScheduler(codegen::ExchangeRunResult run) : run_(std::move(run)) {}

  codegen::LoweringResult<codegen::ExchangeRunResult> schedule(uint16_t,
                                                               const snapshot::ExchangeScheduleProblem&) override {
    // Counted before the error check, so a call that fails shows up too.
    ++schedule_calls;
    if (schedule_error) return tl::unexpected(*schedule_error);
    return run_;
  }
  codegen::LoweringResult<void> validate(uint16_t, const snapshot::ExchangeScheduleProblem& problem,
                                         const codegen::PhysicalExchangePhase&) override {
    // Recorded first, so a problem whose validation fails is still listed.
    validated.push_back(problem);
    if (validate_error) return tl::unexpected(*validate_error);
    return {};
  }
  std::unique_ptr<codegen::RecipeCache> make_recipe_cache() override {
    ++caches_made;
    return std::make_unique<Cache>(*this);
  }

  int schedule_calls = 0;
  int cache_calls = 0;
  int caches_made = 0;
  std::vector<snapshot::ExchangeScheduleProblem> validated;
  std::optional<codegen::ExchangeLoweringError> schedule_error;
  std::optional<codegen::ExchangeLoweringError> validate_error;
  snapshot::ExchangeScheduleProblem cached_problem;  // what the cache reports as scheduled

 private:
  class Cache final : public codegen::RecipeCache {
   public:
    explicit Cache(FakeScheduler& owner) : owner_(owner) {}
    void clear() override {}
    codegen::LoweringResult<codegen::CachedRun> schedule_problem(uint16_t,
                                                               const snapshot::ExchangeScheduleProblem&) override {
      ++owner_.cache_calls;
      // Both parts are read from the owner at call time, so cached_problem may still be set after
      // the cache is made.
      return codegen::CachedRun{owner_.cached_problem, owner_.run_};
    }

   private:
    FakeScheduler& owner_;
  };

  codegen::ExchangeRunResult run_;
};

}  // namespace orvex::trace::testing
