#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "codegen/publish/physical_phase.h"
#include "driver/phase_line.h"
#include "runtime/fatal_error.h"
#include "snapshot/snapshot.h"

namespace orvex::driver {

// A selected phase as the benchmark plans it, before any run.
struct PlannedPhase {
  uint32_t phase = 0;         // physical exchange phase identifier
  std::size_t transfers = 0;  // transfers of the snapshot's problem
};

// What the benchmark is about to run, known once the snapshot is read and the
// phases are selected.
struct BenchmarkPlan {
  std::string_view snapshot_path;      // as written on the command line
  uint16_t tile_count = 0;
  std::size_t snapshot_phases = 0;     // phases in the snapshot, selected or not
  std::vector<PlannedPhase> phases;    // the selected phases, in run order
  std::size_t warmup = 0;              // untimed runs per phase
  std::size_t iterations = 0;          // timed runs per phase
};

// One finished run of a phase: a warm-up run or a timed run (numbered from 0
// within its kind), its two durations and its result. The cache fill of
// --replay-cache is not a run.
struct FinishedRun {
  bool warmup = false;
  std::size_t index = 0;
  std::chrono::nanoseconds schedule_time{};
  std::chrono::nanoseconds validation_time{};
  const codegen::ExchangeRunResult& result;
};

// Watches a benchmark as it runs (the JSON export, the progress line) and
// tells it when to stop early. The benchmark calls, in this order:
// `benchmark_started` once after the phases are selected and before the
// header line, then per phase `phase_started`, `run_finished` after every run
// (after its validation, outside both timed regions) and `phase_finished`
// right before the phase line is written, and `benchmark_finished` before the
// total line. `stop_requested` is asked before every run; when it answers
// true, no further run starts. Every method does nothing by default.
class RunObserver {
 public:
  virtual ~RunObserver() = default;

  // A failure here ends the benchmark before the header line.
  virtual runtime::FatalResult<void> benchmark_started(const BenchmarkPlan&) { return {}; }
  virtual void phase_started(std::size_t /*position*/, const snapshot::ExchangeScheduleProblem&) {}
  virtual void run_finished(const FinishedRun&) {}
  virtual void phase_finished(const PhaseReport&) {}
  virtual void benchmark_finished(std::chrono::nanoseconds /*total*/) {}
  virtual bool stop_requested() { return false; }
};

// Hands every call on to each of `observers` in order; stops when any of
// them asks to, and fails with the first failure of `benchmark_started`.
class RunObservers final : public RunObserver {
 public:
  explicit RunObservers(std::vector<RunObserver*> observers) : observers_(std::move(observers)) {}

  runtime::FatalResult<void> benchmark_started(const BenchmarkPlan& plan) override {
    for (RunObserver* o : observers_) {
      if (runtime::FatalResult<void> started = o->benchmark_started(plan); !started) return started;
    }
    return {};
  }
  void phase_started(std::size_t position, const snapshot::ExchangeScheduleProblem& problem) override {
    for (RunObserver* o : observers_) o->phase_started(position, problem);
  }
  void run_finished(const FinishedRun& run) override {
    for (RunObserver* o : observers_) o->run_finished(run);
  }
  void phase_finished(const PhaseReport& report) override {
    for (RunObserver* o : observers_) o->phase_finished(report);
  }
  void benchmark_finished(std::chrono::nanoseconds total) override {
    for (RunObserver* o : observers_) o->benchmark_finished(total);
  }
  bool stop_requested() override {
    for (RunObserver* o : observers_) {
      if (o->stop_requested()) return true;
    }
    return false;
  }

 private:
  std::vector<RunObserver*> observers_;
};

}  // namespace orvex::driver
