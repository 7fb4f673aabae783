/*
 * Drives the progress line with a hand-set clock and a captured list of writes, so its timing
 * rules are checked without waiting. A test sets the time, reports a run as finished and looks at
 * what was written. The line keeps state between calls, so moving one step changes what later
 * steps should expect.
 */
#include "driver/progress_line.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codegen/fake_scheduler.h"

namespace orvex::driver {
namespace {

using namespace std::chrono_literals;
using Clock = ProgressLine::Clock;

// The carriage return goes back to the first column and the escape sequence clears to the end of
// the line.
constexpr const char* kErase = "\r\033[K";

// Both callbacks capture this, so a Display must stay where it was built: a copy's line would
// still use the old object's clock and list.
struct Display {
  Clock::time_point now{};
  std::vector<std::string> writes;
  ProgressLine line{[this](std::string_view text) { writes.emplace_back(text); }, [this] { return now; }};

  void at(std::chrono::milliseconds t) { now = Clock::time_point{} + t; }
  void finish_run(std::chrono::milliseconds t, bool warmup = false) {
    at(t);
    const codegen::ExchangeRunResult result;
    line.run_finished({.warmup = warmup, .index = 0, .schedule_time = {}, .validation_time = {}, .result = result});
  }
};

BenchmarkPlan two_phases() {
  return {.snapshot_path = "s.json",
          .tile_count = 8,
          .snapshot_phases = 3,
          .phases = {{.phase = 7, .transfers = 100}, {.phase = 9, .transfers = 300}},
          .warmup = 1,
          .iterations = 3};
}

TEST(ProgressLineTest, AppearsAfterTheDelayRedrawsInPlaceAndEstimatesTheRest) {
  Display d;
  const snapshot::ExchangeScheduleProblem problem;
  ASSERT_TRUE(d.line.benchmark_started(two_phases()).has_value());
  d.line.phase_started(0, problem);
  d.finish_run(600ms, true);
  EXPECT_TRUE(d.writes.empty()) << "nothing during the first second";
  d.line.erase();
  EXPECT_TRUE(d.writes.empty()) << "nothing to erase";

  // Two of phase 7's four runs took 1.2 s: 1.2 s more for it, and phase 9's
  // four runs of three times the transfers at 6 ms per transfer-run: 7.2 s.
  d.finish_run(1200ms);
  ASSERT_EQ(d.writes.size(), 1u);
  EXPECT_EQ(d.writes.back(), std::string(kErase) + "phase 1/2 (id 7), run 2/3, 1.2 s elapsed, about 8.4 s left");
  d.finish_run(1250ms);
  EXPECT_EQ(d.writes.size(), 1u) << "at most one redraw per 100 ms";
  d.line.erase();
  EXPECT_EQ(d.writes.back(), kErase);
  d.line.erase();
  EXPECT_EQ(d.writes.size(), 2u);

  d.finish_run(1300ms);  // the phase's last run: its line follows at once
  EXPECT_EQ(d.writes.size(), 2u);
  // Phase 7's four runs took 1.3 s for 100 transfers, or 3.25 ms per transfer-run; phase 9 has 4 *
  // 300 of them, hence 3.9 s.
  d.line.phase_started(1, problem);
  ASSERT_EQ(d.writes.size(), 3u);
  EXPECT_EQ(d.writes.back(), std::string(kErase) + "phase 2/2 (id 9), warm-up 1/1, 1.3 s elapsed, about 3.9 s left");
}

TEST(ProgressLineTest, DurationsReadNaturally) {
  struct Case {
    std::chrono::nanoseconds d;
    const char* text;
  };
  // 59.96 s would round to 60.0 s, so it already takes the minutes form. From an hour up the
  // seconds are dropped: 3725 s is 1 h 2 min 5 s.
  const Case kCases[] = {
      {40ms, "0.0 s"}, {8040ms, "8.0 s"}, {59940ms, "59.9 s"}, {59960ms, "1 min 00 s"},
      {245s, "4 min 05 s"}, {3725s, "1 h 02 min"},
  };
  for (const Case& c : kCases) EXPECT_EQ(format_progress_duration(c.d), c.text);
}

}  // namespace
}  // namespace orvex::driver
