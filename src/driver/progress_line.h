#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "driver/run_observer.h"

namespace orvex::driver {

// The one-line progress display of a long benchmark on a terminal:
//   "phase 2/5 (id 7), run 3/10, 12.3 s elapsed, about 8.0 s left"
// ("warm-up 1/2" during the warm-up runs), redrawn in place after each run
// and at the start of each phase, once the benchmark has run for `delay` and
// at most once per `interval`. The caller erases it before writing any line
// of its own (`erase`), so that the line never mixes with them.
//
// The estimate of the time left is the current phase's mean run time for its
// remaining runs, plus the later phases' runs weighted by their transfer
// counts at the mean time per transfer seen so far.
//
// Drawing happens between runs only; the runs' timed regions never see it.
class ProgressLine final : public RunObserver {
 public:
  using Clock = std::chrono::steady_clock;
  using Output = std::function<void(std::string_view)>;  // writes to standard error
  using Now = std::function<Clock::time_point()>;

  ProgressLine(Output output, Now now, std::chrono::milliseconds delay = std::chrono::seconds(1),
               std::chrono::milliseconds interval = std::chrono::milliseconds(100));

  runtime::FatalResult<void> benchmark_started(const BenchmarkPlan& plan) override;
  void phase_started(std::size_t position, const snapshot::ExchangeScheduleProblem& problem) override;
  void run_finished(const FinishedRun& run) override;

  // Removes the line from the terminal when it is shown.
  void erase();

 private:
  void draw(Clock::time_point now);
  std::string text(Clock::time_point now) const;
  std::chrono::nanoseconds estimate_left(Clock::time_point now) const;
  std::size_t runs_per_phase() const { return plan_.warmup + plan_.iterations; }

  Output output_;
  Now now_;
  std::chrono::milliseconds delay_;
  std::chrono::milliseconds interval_;
  BenchmarkPlan plan_;
  Clock::time_point started_{};
  Clock::time_point phase_started_{};
  std::size_t position_ = 0;    // the current phase among the selected ones
  std::size_t phase_runs_ = 0;  // runs of the current phase finished
  double weighted_runs_ = 0;    // finished runs of earlier phases, weighted by their transfers
  bool shown_ = false;
  Clock::time_point last_draw_{};
};

// A duration as the progress line shows it: "8.0 s", "4 min 05 s", "1 h 02 min".
std::string format_progress_duration(std::chrono::nanoseconds d);

}  // namespace orvex::driver
