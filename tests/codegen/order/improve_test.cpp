/*
 * Runs the schedule improvement on generated phases and checks that its result is no longer than
 * the greedy schedule it started from. The improver takes a finished greedy schedule and reports
 * the kept schedule together with a strategy label, counters and the initial horizon. The tests
 * check these against one another, then materialise the kept order again to confirm that the order
 * alone reproduces the schedule.
 */
#include "codegen/order/improve.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

#include "codegen/pending_fixture.h"
#include "codegen/problem/lower_bound.h"
#include "codegen/schedule_fixture.h"
#include "codegen/test_phases.h"

namespace orvex::codegen {
namespace {

// One improvement run of a test phase.
struct PhaseRun : testing::TestPhase {
  using TestPhase::TestPhase;

  // Each call runs the greedy scheduler afresh, so improve() can consume one schedule while a test
  // holds another for comparison. That comparison relies on equal problems giving equal greedy
  // schedules.
  MaterializedSchedule greedy_schedule() const {
    LoweringResult<MaterializedSchedule> s = greedy();
    EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().message());
    return std::move(*s);
  }

  ImprovedSchedule improve() const { return improve_pending_schedule(context, greedy_schedule()); }
};

// Sorting a copy leaves the caller's order intact. A wrong length, a gap or a duplicate gives
// false: {0, 2, 2} with n = 3 does not match {0, 1, 2}.
bool is_permutation_of_all(const std::vector<size_t>& order, size_t n) {
  std::vector<size_t> sorted = order;
  std::sort(sorted.begin(), sorted.end());
  std::vector<size_t> all(n);
  std::iota(all.begin(), all.end(), size_t{0});
  return sorted == all;
}

TEST(ImprovePendingScheduleTest, FewerThanTwoTransfersKeepTheGreedySchedule) {
  // With no transfer or just one there is no other order to try, hence the zero materializations
  // expected below.
  for (size_t count : {0u, 1u}) {
    const PhaseRun setup(test_phases::point_to_point(count, 8, 1), 8);
    const MaterializedSchedule greedy = setup.greedy_schedule();
    const ImprovedSchedule improved = setup.improve();
    EXPECT_EQ(improved.strategy, "full-duplex") << count;
    EXPECT_EQ(improved.neighborhood_improvements, 0u) << count;
    EXPECT_EQ(improved.initial_horizon, greedy.horizon) << count;
    EXPECT_EQ(improved.schedule.horizon, greedy.horizon) << count;
    EXPECT_EQ(improved.schedule.order, greedy.order) << count;
    EXPECT_EQ(improved.materializations, 0u) << count;
  }
}

TEST(ImprovePendingScheduleTest, WaveOrderOfEqualLengthIsRejected) {
  // One sender to six receivers: every wave holds one transfer and the wave
  // order is the greedy order, so its schedule is exactly as long.
  const PhaseRun setup(test_phases::fan_out(0, 6), 8);
  const ImprovedSchedule improved = setup.improve();
  // Only the wave label is excluded, since a candidate must be strictly shorter to replace the
  // current schedule; a later neighbourhood improvement would still be acceptable here.
  EXPECT_NE(improved.strategy, "matching-waves");
  EXPECT_GE(improved.materializations, 1u);
}

TEST(ImprovePendingScheduleTest, NeverLongerAndConsistentWithItsStatistics) {
  struct Case {
    const char* name;
    std::vector<PendingTransfer> pending;
    uint16_t tiles;
  };
  // The skewed case gives its generator 6 but the phase 64 tiles, whereas the two numbers agree in
  // the other cases.
  const Case kCases[] = {
      {"point-to-point", test_phases::point_to_point(240, 24, 7), 24},
      {"skewed point-to-point", test_phases::point_to_point(200, 6, 3), 64},
      {"multicasts", test_phases::multicast(120, 32, 11), 32},
      {"dependent mix", test_phases::mixed(200, 16, 5), 16},
      {"paired mix", testing::mixed_phase(5, 16, 120), 16},
  };
  for (const Case& c : kCases) {
    const PhaseRun setup(c.pending, c.tiles);
    const ImprovedSchedule improved = setup.improve();
    const ImprovedSchedule again = setup.improve();

    EXPECT_LE(improved.schedule.horizon, improved.initial_horizon) << c.name;
    EXPECT_EQ(improved.endpoint_lower_bound, endpoint_work_lower_bound(setup.pending, c.tiles)) << c.name;
    EXPECT_TRUE(is_permutation_of_all(improved.schedule.order, c.pending.size())) << c.name;
    // Each accepted improvement raises the limit by one, and at most three further
    // materializations may go uncounted: with no improvement the limit is 3, with four it is 7.
    EXPECT_LE(improved.materializations, 1 + improved.neighborhood_improvements + 2) << c.name;
    // The label names the last step that shortened the schedule. The wave label therefore requires
    // zero neighbourhood improvements, and only the greedy label permits an unchanged horizon.
    if (improved.strategy == "full-duplex") {
      EXPECT_EQ(improved.neighborhood_improvements, 0u) << c.name;
      EXPECT_EQ(improved.schedule.horizon, improved.initial_horizon) << c.name;
    } else if (improved.strategy == "matching-waves") {
      EXPECT_EQ(improved.neighborhood_improvements, 0u) << c.name;
      EXPECT_LT(improved.schedule.horizon, improved.initial_horizon) << c.name;
    } else {
      EXPECT_EQ(improved.strategy, "critical-neighborhood") << c.name;
      EXPECT_GE(improved.neighborhood_improvements, 1u) << c.name;
      EXPECT_LT(improved.schedule.horizon, improved.initial_horizon) << c.name;
    }

    // The kept schedule is what its order materialises to.
    const LoweringResult<MaterializedSchedule> replay = setup.materialize(improved.schedule.order);
    ASSERT_TRUE(replay.has_value()) << c.name;
    EXPECT_EQ(replay->horizon, improved.schedule.horizon) << c.name;
    // Schedules of equal length can still differ in timing, so the activities are compared as well
    // as the horizon.
    EXPECT_EQ(replay->activities, improved.schedule.activities) << c.name;

    // Deterministic.
    EXPECT_EQ(again.strategy, improved.strategy) << c.name;
    EXPECT_EQ(again.neighborhood_improvements, improved.neighborhood_improvements) << c.name;
    EXPECT_EQ(again.schedule.order, improved.schedule.order) << c.name;
    EXPECT_EQ(again.schedule.horizon, improved.schedule.horizon) << c.name;
  }
}

}  // namespace
}  // namespace orvex::codegen
