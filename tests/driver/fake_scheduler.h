/*
 * Answers scheduling, validation and recipe-cache requests without doing any real scheduling, and
 * appends a short text for each call to one shared list, so a test can check the order across all
 * three. Plain and cached scheduling draw from the same counter and the same replaceable callback,
 * while validation has its own pair. The cache keeps a reference to the scheduler that made it, so
 * the scheduler must outlive it.
 */
#pragma once

// A scheduler double for the driver's tests: records every call and answers
// with a fixed two-tile phase unless told otherwise.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "codegen/phase_scheduler.h"

namespace orvex::driver::testing_support {

using codegen::ExchangeRunResult;
using snapshot::ExchangeScheduleProblem;
using codegen::LoweringResult;
using codegen::PhysicalExchangePhase;

inline ExchangeScheduleProblem sample_problem(uint32_t source_address = 0x40) {
  ExchangeScheduleProblem p{.phase = 7, .transfers = {}};
  p.transfers.push_back({.source = 0, .source_addresses = {source_address}, .destinations = {{1, 0x80}, {1, 0x100}},
                         .words = 4, .width = snapshot::ExchangeItemWidth::Word32});
  return p;
}

// A fixed, plausible published phase of two tiles for `problem`.
inline ExchangeRunResult sample_result(const ExchangeScheduleProblem& problem) {
  // Apart from the phase number, nothing here depends on the problem. The two rows hold 1 + 3 = 4
  // words with a maximum of 3, and the horizon lies 100 - 60 = 40 cycles above the lower bound.
  ExchangeRunResult r;
  r.phase.phase = problem.phase;
  r.phase.horizon = 100;
  r.phase.active = {true, true};
  r.phase.programs = {{codegen::kInactiveTileProgramWord}, {1, 2, codegen::kInactiveTileProgramWord}};
  r.phase.incoming_bases = {0, 0x80};
  r.phase.tile_horizons = {100, 90};
  r.phase.activities.resize(2);
  r.phase.activities[0].push_back({.transfer = 0, .start = 5, .end = 9, .memory_end = 9, .address = 0x40, .words = 4});
  r.phase.repeat_patches.resize(2);
  r.initial_horizon = 120;
  r.endpoint_lower_bound = 60;
  r.neighborhood_improvements = 3;
  return r;
}

// Records every call; scheduling and validation answers can be replaced per call.
class FakeScheduler final : public codegen::PhaseScheduler {
 public:
  std::vector<std::string> calls;
  int schedule_calls = 0;  // plain and cached together
  int validate_calls = 0;
  std::function<LoweringResult<ExchangeRunResult>(int, const ExchangeScheduleProblem&)> on_schedule =
      [](int, const ExchangeScheduleProblem& p) -> LoweringResult<ExchangeRunResult> { return sample_result(p); };
  std::function<LoweringResult<void>(int)> on_validate = [](int) -> LoweringResult<void> { return {}; };
  std::vector<ExchangeScheduleProblem> validated_problems;
  uint16_t expected_tile_count = 2;

  LoweringResult<ExchangeRunResult> schedule(uint16_t tile_count, const ExchangeScheduleProblem& problem) override {
    EXPECT_EQ(tile_count, expected_tile_count);
    // Both at(0) calls throw when there is nothing to index, so a problem needs at least one
    // transfer with at least one source address.
    calls.push_back(fmt::format("schedule {:#x}", problem.transfers.at(0).source_addresses.at(0)));
    // The callback gets the zero-based number of this call, and the counter moves on even when the
    // answer is an error.
    return on_schedule(schedule_calls++, problem);
  }

  LoweringResult<void> validate(uint16_t tile_count, const ExchangeScheduleProblem& problem,
                                const PhysicalExchangePhase&) override {
    EXPECT_EQ(tile_count, expected_tile_count);
    calls.push_back("validate");
    validated_problems.push_back(problem);
    return on_validate(validate_calls++);
  }

  std::unique_ptr<codegen::RecipeCache> make_recipe_cache() override {
    calls.push_back("make cache");
    return std::make_unique<Cache>(*this);
  }

 private:
  // Hands back the problem with one more transfer (as if widths were chosen)
  // and reports `reused` when a recipe was recorded since the last clear.
  class Cache final : public codegen::RecipeCache {
   public:
    explicit Cache(FakeScheduler& owner) : owner_(owner) {}
    void clear() override {
      owner_.calls.push_back("clear");
      filled_ = false;
    }
    LoweringResult<codegen::CachedRun> schedule_problem(uint16_t, const ExchangeScheduleProblem& problem) override {
      owner_.calls.push_back(fmt::format("cache {:#x}", problem.transfers.at(0).source_addresses.at(0)));
      LoweringResult<ExchangeRunResult> run = owner_.on_schedule(owner_.schedule_calls++, problem);
      if (!run) return tl::unexpected(run.error());
      codegen::CachedRun cached{problem, std::move(*run)};
      // Copies from the argument rather than from the vector that grows. The sample problem comes
      // out with two transfers and 2 + 2 = 4 destinations, so a test can tell this problem from
      // the one passed in.
      cached.problem.transfers.push_back(problem.transfers[0]);
      cached.problem.transfers.back().width = snapshot::ExchangeItemWidth::Paired64;
      // Replaces whatever the callback put in this field. A failed run has already returned above,
      // so it leaves the flag unchanged.
      cached.result.reused = filled_;
      filled_ = true;
      return cached;
    }

   private:
    FakeScheduler& owner_;
    bool filled_ = false;
  };
};

}  // namespace orvex::driver::testing_support
