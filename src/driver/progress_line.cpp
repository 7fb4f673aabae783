/*
 * Keeps a single terminal line up to date with the current phase, run and estimated time left.
 * Phase and run callbacks advance the counters and ask for a redraw, which is dropped during the
 * initial delay or when the last one is too recent. The estimate weights each run by the number of
 * transfers in its phase, so benchmark_started must supply the plan first.
 */
#include "driver/progress_line.h"

#include <algorithm>

#include <fmt/format.h>

namespace orvex::driver {
namespace {

// A phase without transfers still costs a run; count it as one transfer.
double weight(const PlannedPhase& phase) { return static_cast<double>(std::max<std::size_t>(phase.transfers, 1)); }

// Returns to the first column and clears to the end of the line, so a shorter text leaves no
// remains of a longer one.
constexpr std::string_view kEraseLine = "\r\033[K";

}  // namespace

std::string format_progress_duration(std::chrono::nanoseconds d) {
  const double seconds = std::chrono::duration<double>(d).count();
  // From 59.95 on, one decimal would round to "60.0 s", so the value goes to the next form and
  // prints as "1 min 00 s".
  if (seconds < 59.95) return fmt::format("{:.1f} s", seconds);
  // Rounded before the unit is chosen, so 3599.6 seconds prints as "1 h 00 min" and not as 60
  // minutes.
  const auto whole = static_cast<long long>(seconds + 0.5);
  if (whole < 3600) return fmt::format("{} min {:02} s", whole / 60, whole % 60);
  return fmt::format("{} h {:02} min", whole / 3600, whole % 3600 / 60);
}

ProgressLine::ProgressLine(Output output, Now now, std::chrono::milliseconds delay, std::chrono::milliseconds interval)
    : output_(std::move(output)), now_(std::move(now)), delay_(delay), interval_(interval) {}

runtime::FatalResult<void> ProgressLine::benchmark_started(const BenchmarkPlan& plan) {
  plan_ = plan;
  started_ = now_();
  return {};
}

void ProgressLine::phase_started(std::size_t position, const snapshot::ExchangeScheduleProblem&) {
  if (position > 0 && position <= plan_.phases.size()) {
    // Credits the runs of the previous phase, so this must come before phase_runs_ is reset.
    weighted_runs_ += weight(plan_.phases[position - 1]) * static_cast<double>(phase_runs_);
  }
  position_ = position;
  phase_runs_ = 0;
  phase_started_ = now_();
  draw(phase_started_);
}

void ProgressLine::run_finished(const FinishedRun&) {
  ++phase_runs_;
  // No redraw after the last run of a phase, since text() names the run to come and would show
  // 11/10 after ten.
  if (phase_runs_ < runs_per_phase()) draw(now_());
}

void ProgressLine::erase() {
  if (!shown_) return;
  output_(kEraseLine);
  shown_ = false;
}

void ProgressLine::draw(Clock::time_point now) {
  if (now - started_ < delay_) return;
  // The interval applies only while a line is visible; after erase() the next draw is not held
  // back by it.
  if (shown_ && now - last_draw_ < interval_) return;
  output_(fmt::format("{}{}", kEraseLine, text(now)));
  shown_ = true;
  last_draw_ = now;
}

std::string ProgressLine::text(Clock::time_point now) const {
  const std::size_t run = phase_runs_ + 1;
  const std::string runs = run <= plan_.warmup ? fmt::format("warm-up {}/{}", run, plan_.warmup)
                                               : fmt::format("run {}/{}", run - plan_.warmup, plan_.iterations);
  const uint32_t id = position_ < plan_.phases.size() ? plan_.phases[position_].phase : 0;
  std::string line = fmt::format("phase {}/{} (id {}), {}, {} elapsed", position_ + 1, plan_.phases.size(), id, runs,
                                 format_progress_duration(now - started_));
  const std::chrono::nanoseconds left = estimate_left(now);
  if (left.count() > 0) line += fmt::format(", about {} left", format_progress_duration(left));
  return line;
}

// Runs left in the current phase use that phase's own average once it has one; later phases use
// the overall time per weighted run. With weights 10 and 30, 5 runs each, and 2 runs done in 4 s,
// the first phase needs 3 x 2 s = 6 s more and the second 0.2 s x 30 x 5 = 30 s, so 36 s are left.
std::chrono::nanoseconds ProgressLine::estimate_left(Clock::time_point now) const {
  if (position_ >= plan_.phases.size()) return {};
  const double phase_weight = weight(plan_.phases[position_]);
  const double done = weighted_runs_ + phase_weight * static_cast<double>(phase_runs_);
  // Before the first run ends there is nothing to extrapolate from; zero makes text() omit the
  // estimate and avoids a division by zero.
  if (done == 0) return {};
  const double per_weighted_run = static_cast<double>((now - started_).count()) / done;
  double left = 0;
  if (phase_runs_ > 0) {
    const double per_run = static_cast<double>((now - phase_started_).count()) / static_cast<double>(phase_runs_);
    left += per_run * static_cast<double>(runs_per_phase() - phase_runs_);
  } else {
    left += per_weighted_run * phase_weight * static_cast<double>(runs_per_phase());
  }
  for (std::size_t i = position_ + 1; i < plan_.phases.size(); ++i) {
    left += per_weighted_run * weight(plan_.phases[i]) * static_cast<double>(runs_per_phase());
  }
  return std::chrono::nanoseconds(static_cast<int64_t>(left));
}

}  // namespace orvex::driver
