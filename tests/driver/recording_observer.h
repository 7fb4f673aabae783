#pragma once

// A RunObserver for the driver's tests: writes every call it hears into the
// same list as the report lines, and can ask to stop after some runs.

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "driver/run_observer.h"

namespace orvex::driver::testing_support {

class RecordingObserver final : public RunObserver {
 public:
  explicit RecordingObserver(std::vector<std::string>& log) : log_(log) {}

  std::optional<std::size_t> stop_after_runs;  // answer "stop" once this many runs finished
  std::optional<runtime::FatalError> refuse;   // fail benchmark_started with this

  runtime::FatalResult<void> benchmark_started(const BenchmarkPlan& plan) override {
    std::string phases;
    for (const PlannedPhase& p : plan.phases) phases += fmt::format(" {}:{}", p.phase, p.transfers);
    log_.push_back(fmt::format("started {} tiles={} of={} phases={} warmup={} iterations={}", plan.snapshot_path,
                               plan.tile_count, plan.snapshot_phases, phases, plan.warmup, plan.iterations));
    if (refuse) return tl::unexpected(*refuse);
    return {};
  }
  void phase_started(std::size_t position, const snapshot::ExchangeScheduleProblem& problem) override {
    log_.push_back(fmt::format("phase {} at {}", problem.phase, position));
  }
  void run_finished(const FinishedRun& run) override {
    ++runs_;
    log_.push_back(fmt::format("{} run {} horizon {}", run.warmup ? "warm-up" : "timed", run.index,
                               run.result.phase.horizon));
  }
  void phase_finished(const PhaseReport& report) override {
    log_.push_back(fmt::format("report {}", report.phase));
  }
  void benchmark_finished(std::chrono::nanoseconds) override { log_.push_back("finished"); }
  bool stop_requested() override { return stop_after_runs && runs_ >= *stop_after_runs; }

 private:
  std::vector<std::string>& log_;
  std::size_t runs_ = 0;
};

}  // namespace orvex::driver::testing_support
