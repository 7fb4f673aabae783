/*
 * Runs one phase repeatedly and reports it. An optional recipe cache is prepared first, then the
 * warm-up runs and the timed runs go through the same run_once, which schedules, validates and
 * times both steps. The first timed result becomes the reference that later ones must equal, and
 * the last one supplies the counts of the report. The observer is told of each run after its
 * clocks have stopped, so its work is not part of the measured durations.
 */
#include "driver/phase_runs.h"

#include <cassert>
#include <chrono>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "driver/phase_line.h"
#include "driver/relocation.h"
#include "driver/run_statistics.h"
#include "driver/tile_dump.h"

namespace orvex::driver {
namespace {

using Clock = std::chrono::steady_clock;
using codegen::ExchangeRunResult;
using snapshot::ExchangeScheduleProblem;

// One run's outcome: the result, and the cache's problem when the run went
// through the recipe cache.
struct RunOutcome {
  // When set, this is the problem that the result belongs to, and validation and the report must
  // use it instead of the runner's own problem.
  std::optional<ExchangeScheduleProblem> cached_problem;
  ExchangeRunResult result;
  std::chrono::nanoseconds schedule_time{};
  std::chrono::nanoseconds validation_time{};
};

// Holds the state shared by the runs of a single phase: the cache, the relocated copy and the
// problem currently scheduled. It keeps references to its arguments, so they must outlive it, and
// run() is meant to be called once per object.
class PhaseRunner {
 public:
  PhaseRunner(const PhaseRunOptions& options, uint16_t tile_count, const ExchangeScheduleProblem& problem,
              codegen::PhaseScheduler& scheduler, RunObserver& observer)
      : options_(options), tile_count_(tile_count), problem_(&problem), scheduler_(scheduler), observer_(observer) {}

  runtime::FatalResult<PhaseEnd> run(const LineWriter& write);

 private:
  // Fills the cache from the snapshot's problem and moves the problem when asked.
  runtime::FatalResult<void> prepare_cache();
  // One scheduling call and one validation call, each timed.
  runtime::FatalResult<RunOutcome> run_once();

  const ExchangeScheduleProblem& scheduled_problem(const RunOutcome& outcome) const {
    return outcome.cached_problem ? *outcome.cached_problem : *problem_;
  }

  const PhaseRunOptions& options_;
  uint16_t tile_count_;
  // Once it points to `relocated_` it points into this object, so the runner must not be moved
  // after prepare_cache.
  const ExchangeScheduleProblem* problem_;  // the snapshot's problem or `relocated_`
  codegen::PhaseScheduler& scheduler_;
  RunObserver& observer_;
  std::unique_ptr<codegen::RecipeCache> cache_;
  std::optional<ExchangeScheduleProblem> relocated_;
};

runtime::FatalResult<void> PhaseRunner::prepare_cache() {
  // Without width selection there is no cache, and the replay and relocation options have no
  // effect either.
  if (!options_.select_widths) return {};
  cache_ = scheduler_.make_recipe_cache();
  if (options_.replay_cache) {
    // The fill uses the problem at its original addresses, before problem_ is redirected below.
    // With both options set, the later runs thus meet a cache filled from the unmoved problem.
    codegen::LoweringResult<codegen::CachedRun> filled = cache_->schedule_problem(tile_count_, *problem_);
    if (!filled) return tl::unexpected(runtime::FatalError(filled.error()));
    // The fill is checked against the problem the cache returned with it, so an invalid fill ends
    // the phase before any run is measured.
    codegen::LoweringResult<void> valid = scheduler_.validate(tile_count_, filled->problem, filled->result.phase);
    if (!valid) return tl::unexpected(runtime::FatalError(valid.error()));
  }
  if (options_.relocate_by != 0) {
    runtime::FatalResult<ExchangeScheduleProblem> moved = relocate_problem(*problem_, options_.relocate_by);
    if (!moved) return tl::unexpected(std::move(moved.error()));
    relocated_ = std::move(*moved);
    // From here on every run schedules the moved copy; the caller's problem is left unchanged.
    problem_ = &*relocated_;
  }
  return {};
}

runtime::FatalResult<RunOutcome> PhaseRunner::run_once() {
  RunOutcome outcome;
  const Clock::time_point scheduling_start = Clock::now();
  // Clearing happens after the clock has started, so its cost counts as scheduling time. With
  // replay the entries stay, and the cost of the fill is in no run's time.
  if (cache_ && !options_.replay_cache) cache_->clear();
  codegen::LoweringResult<codegen::PhaseRun> run =
      codegen::schedule_phase_run(scheduler_, cache_.get(), tile_count_, *problem_);
  // The clock is read before the result is inspected or moved, which keeps that handling out of
  // the measured time.
  outcome.schedule_time = Clock::now() - scheduling_start;
  if (!run) return tl::unexpected(runtime::FatalError(run.error()));
  outcome.cached_problem = std::move(run->cached_problem);
  outcome.result = std::move(run->result);

  const Clock::time_point validation_start = Clock::now();
  // Uses the outcome's own problem, so cached_problem must already have been moved into the
  // outcome above.
  codegen::LoweringResult<void> valid = scheduler_.validate(tile_count_, scheduled_problem(outcome), outcome.result.phase);
  outcome.validation_time = Clock::now() - validation_start;
  if (!valid) return tl::unexpected(runtime::FatalError(valid.error()));
  return outcome;
}

runtime::FatalResult<PhaseEnd> PhaseRunner::run(const LineWriter& write) {
  assert(options_.iterations > 0);
  // The cache fill is a run of its own, so the observer is asked before it; without replay the
  // first question comes from the loops below.
  if (options_.replay_cache && observer_.stop_requested()) return PhaseEnd::kStopped;
  if (runtime::FatalResult<void> prepared = prepare_cache(); !prepared) return tl::unexpected(prepared.error());

  for (std::size_t i = 0; i < options_.warmup; ++i) {
    // Stopping is a normal return, not an error, and it can only happen between runs, so no result
    // is left half reported.
    if (observer_.stop_requested()) return PhaseEnd::kStopped;
    runtime::FatalResult<RunOutcome> warm = run_once();
    if (!warm) return tl::unexpected(std::move(warm.error()));
    observer_.run_finished({.warmup = true,
                            .index = i,
                            .schedule_time = warm->schedule_time,
                            .validation_time = warm->validation_time,
                            .result = warm->result});
  }

  std::vector<std::chrono::nanoseconds> schedule_times;
  std::vector<std::chrono::nanoseconds> validation_times;
  // Reserving up front keeps the vectors from reallocating between timed runs. It also turns an
  // iteration count too large for a vector or for memory into an ordinary error; the two
  // exceptions cover these two cases.
  try {
    schedule_times.reserve(options_.iterations);
    validation_times.reserve(options_.iterations);
  } catch (const std::length_error&) {
    return runtime::fatal(fmt::format("cannot record the timings of {} iterations", options_.iterations));
  } catch (const std::bad_alloc&) {
    return runtime::fatal(fmt::format("cannot record the timings of {} iterations", options_.iterations));
  }
  std::optional<codegen::PhysicalExchangePhase> reference;

  for (std::size_t i = 0; i < options_.iterations; ++i) {
    if (observer_.stop_requested()) return PhaseEnd::kStopped;
    runtime::FatalResult<RunOutcome> outcome = run_once();
    if (!outcome) return tl::unexpected(std::move(outcome.error()));
    schedule_times.push_back(outcome->schedule_time);
    validation_times.push_back(outcome->validation_time);
    // The run is reported before its output is compared, so an observer also hears of a run that
    // then fails the comparison.
    observer_.run_finished({.warmup = false,
                            .index = i,
                            .schedule_time = outcome->schedule_time,
                            .validation_time = outcome->validation_time,
                            .result = outcome->result});

    // Only timed runs take part in the comparison; warm-up results never become the reference.
    // With a single iteration nothing is compared.
    if (!reference) {
      // A copy is needed because the outcome ends with this iteration.
      reference = outcome->result.phase;
      if (options_.dump_tile) {
        if (runtime::FatalResult<void> dumped = dump_tile(outcome->result.phase, *options_.dump_tile, write); !dumped) {
          return tl::unexpected(std::move(dumped.error()));
        }
      }
    } else if (outcome->result.phase != *reference) {
      // A difference means that the timings would describe different outputs, so the phase fails
      // without a report.
      return runtime::fatal(fmt::format("phase {} scheduler/codegen output changed between identical runs",
                               scheduled_problem(*outcome).phase));
    }

    // The report is made inside the loop because it needs the last outcome, which is gone after
    // the iteration. With 5 iterations this happens at i = 4, when both vectors hold 5 durations.
    if (i + 1 == options_.iterations) {
      PhaseReport report = report_run(scheduled_problem(*outcome), outcome->result);
      report.timings = summarize_runs(schedule_times, validation_times);
      observer_.phase_finished(report);
      write(format_phase_line(report));
    }
  }
  return PhaseEnd::kCompleted;
}

}  // namespace

runtime::FatalResult<PhaseEnd> run_phase(const PhaseRunOptions& options, uint16_t tile_count, std::size_t position,
                                         const ExchangeScheduleProblem& problem, codegen::PhaseScheduler& scheduler,
                                         const LineWriter& write, RunObserver& observer) {
  // Announced before the cache is prepared, so an observer that files runs under the latest phase,
  // as ExportRecorder does, has an entry for it even when the fill fails.
  observer.phase_started(position, problem);
  return PhaseRunner(options, tile_count, problem, scheduler, observer).run(write);
}

}  // namespace orvex::driver
