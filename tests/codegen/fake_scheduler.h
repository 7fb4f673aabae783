#pragma once

// The scheduler double of the tests of everything that calls the scheduler
// through `PhaseScheduler` (the driver, orvex-trace): records every call and
// answers with a fixed two-tile phase unless told otherwise.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "codegen/phase_scheduler.h"

namespace orvex::codegen::testing {

using snapshot::ExchangeScheduleProblem;

inline ExchangeScheduleProblem sample_problem(uint32_t source_address = 0x40) {
  ExchangeScheduleProblem p{.phase = 7, .transfers = {}};
  p.transfers.push_back({.source = 0, .source_addresses = {source_address}, .destinations = {{1, 0x80}, {1, 0x100}},
                         .words = 4, .width = snapshot::ExchangeItemWidth::Word32});
  return p;
}

// A fixed, plausible published phase of two tiles for `problem`.
inline ExchangeRunResult sample_result(const ExchangeScheduleProblem& problem) {
  ExchangeRunResult r;
  r.phase.phase = problem.phase;
  r.phase.horizon = 100;
  r.phase.active = {true, true};
  r.phase.programs = {{kInactiveTileProgramWord}, {1, 2, kInactiveTileProgramWord}};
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

// As if widths had been chosen: `problem` with one more transfer, a paired
// copy of its first one (when it has one).
inline ExchangeScheduleProblem with_chosen_widths(const ExchangeScheduleProblem& problem) {
  ExchangeScheduleProblem chosen = problem;
  if (!problem.transfers.empty()) {
    chosen.transfers.push_back(problem.transfers[0]);
    chosen.transfers.back().width = snapshot::ExchangeItemWidth::Paired64;
  }
  return chosen;
}

// Records every call ("schedule 0x40", "validate", "make cache", "clear",
// "cache 0x40": the first source address of the problem, when it has a
// transfer); scheduling, validation and the cache's problem can be replaced.
class FakeScheduler final : public PhaseScheduler {
 public:
  std::vector<std::string> calls;
  int schedule_calls = 0;  // plain and cached together
  int validate_calls = 0;
  // The answer of a plain or cached scheduling call, given the call's number.
  std::function<LoweringResult<ExchangeRunResult>(int, const ExchangeScheduleProblem&)> on_schedule =
      [](int, const ExchangeScheduleProblem& p) -> LoweringResult<ExchangeRunResult> { return sample_result(p); };
  std::function<LoweringResult<void>(int)> on_validate = [](int) -> LoweringResult<void> { return {}; };
  // The problem a cache reports as scheduled, given the one it was asked for.
  std::function<ExchangeScheduleProblem(const ExchangeScheduleProblem&)> on_cache_problem = with_chosen_widths;
  std::vector<ExchangeScheduleProblem> validated_problems;
  std::optional<uint16_t> expected_tile_count = 2;  // checked on every call when set

  // Answers every scheduling call with `run` and accepts any tile count.
  static FakeScheduler answering(const ExchangeRunResult& run) {
    FakeScheduler fake;
    fake.on_schedule = [run](int, const ExchangeScheduleProblem&) -> LoweringResult<ExchangeRunResult> { return run; };
    fake.expected_tile_count.reset();
    return fake;
  }

  LoweringResult<ExchangeRunResult> schedule(uint16_t tile_count, const ExchangeScheduleProblem& problem) override {
    check_tile_count(tile_count);
    calls.push_back(call("schedule", problem));
    return on_schedule(schedule_calls++, problem);
  }

  LoweringResult<void> validate(uint16_t tile_count, const ExchangeScheduleProblem& problem,
                                const PhysicalExchangePhase&) override {
    check_tile_count(tile_count);
    calls.push_back("validate");
    validated_problems.push_back(problem);
    return on_validate(validate_calls++);
  }

  std::unique_ptr<RecipeCache> make_recipe_cache() override {
    calls.push_back("make cache");
    return std::make_unique<Cache>(*this);
  }

 private:
  static std::string call(const char* name, const ExchangeScheduleProblem& problem) {
    if (problem.transfers.empty() || problem.transfers[0].source_addresses.empty()) return name;
    return fmt::format("{} {:#x}", name, problem.transfers[0].source_addresses[0]);
  }

  void check_tile_count(uint16_t tile_count) const {
    if (expected_tile_count) {
      EXPECT_EQ(tile_count, *expected_tile_count);
    }
  }

  // Hands back `on_cache_problem`'s problem and reports `reused` when a
  // recipe was recorded since the last clear.
  class Cache final : public RecipeCache {
   public:
    explicit Cache(FakeScheduler& owner) : owner_(owner) {}
    void clear() override {
      owner_.calls.push_back("clear");
      filled_ = false;
    }
    LoweringResult<CachedRun> schedule_problem(uint16_t tile_count, const ExchangeScheduleProblem& problem) override {
      owner_.check_tile_count(tile_count);
      owner_.calls.push_back(call("cache", problem));
      LoweringResult<ExchangeRunResult> run = owner_.on_schedule(owner_.schedule_calls++, problem);
      if (!run) return tl::unexpected(run.error());
      CachedRun cached{owner_.on_cache_problem(problem), std::move(*run)};
      cached.result.reused = filled_;
      filled_ = true;
      return cached;
    }

   private:
    FakeScheduler& owner_;
    bool filled_ = false;
  };
};

}  // namespace orvex::codegen::testing
