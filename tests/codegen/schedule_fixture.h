#pragma once

// A phase ready for scheduling, and a field-by-field comparison of two
// materialised schedules (their builders' finished programs included), for
// the scheduler tests.

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "codegen/greedy/greedy.h"
#include "codegen/order/ordered_materialization.h"
#include "codegen/pending_fixture.h"
#include "codegen/placement/materialized_schedule.h"
#include "codegen/problem/receive_configuration.h"
#include "exchange/topology.h"

namespace orvex::codegen::testing {

// `transfers` on the first `tiles` tiles of the device with their receive
// configuration and problem.
struct TestPhase {
  explicit TestPhase(std::vector<PendingTransfer> transfers, uint16_t tiles = 16)
      : topology(*exchange::Topology::q940_prefix(tiles)),
        pending(std::move(transfers)),
        config(*receive_configuration(pending, tiles)),
        problem(build_problem(pending, tiles)) {}

  LoweringResult<MaterializedSchedule> greedy(bool incremental = false) const {
    return materialize_greedy_schedule_impl(topology, problem, config.incoming_bases, config.receive_counts,
                                            incremental);
  }

  LoweringResult<MaterializedSchedule> materialize(const std::vector<size_t>& order) const {
    return materialize_schedule_order(topology, problem, config.incoming_bases, config.receive_counts, order, false);
  }

  exchange::Topology topology;
  std::vector<PendingTransfer> pending;
  ReceiveConfiguration config;
  SchedulingProblem problem;
};

inline void expect_same_schedule(const MaterializedSchedule& a, const MaterializedSchedule& b) {
  EXPECT_EQ(a.order, b.order);
  EXPECT_EQ(a.placements, b.placements);
  EXPECT_EQ(a.activities, b.activities);
  EXPECT_EQ(a.memory, b.memory);
  EXPECT_EQ(a.tile_free, b.tile_free);
  EXPECT_EQ(a.horizon, b.horizon);
  const auto finished_a = a.builder.finish();
  const auto finished_b = b.builder.finish();
  ASSERT_EQ(finished_a.has_value(), finished_b.has_value());
  if (finished_a) {
    EXPECT_EQ(finished_a->programs, finished_b->programs);
    EXPECT_EQ(finished_a->horizons, finished_b->horizons);
    EXPECT_EQ(finished_a->horizon, finished_b->horizon);
  }
}

}  // namespace orvex::codegen::testing
