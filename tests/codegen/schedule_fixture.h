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
#include "codegen/problem/phase_context.h"
#include "exchange/topology.h"

namespace orvex::codegen::testing {

// `transfers` on the first `tiles` tiles of the device with the context
// every scheduling stage reads. Stays where it is built: the context borrows
// the topology and the transfers.
struct TestPhase {
  explicit TestPhase(std::vector<PendingTransfer> transfers, uint16_t tiles = 16)
      : topology(*exchange::Topology::q940_prefix(tiles)),
        pending(std::move(transfers)),
        context(context_of(topology, pending, tiles)) {}
  TestPhase(const TestPhase&) = delete;
  TestPhase& operator=(const TestPhase&) = delete;

  LoweringResult<MaterializedSchedule> greedy(bool incremental = false) const {
    return materialize_greedy_schedule_impl(context, incremental);
  }

  LoweringResult<MaterializedSchedule> materialize(const std::vector<size_t>& order, bool incremental = false) const {
    return materialize_schedule_order(context, order, incremental);
  }

  exchange::Topology topology;
  std::vector<PendingTransfer> pending;
  PhaseContext context;

 private:
  static PhaseContext context_of(const exchange::Topology& topology, const std::vector<PendingTransfer>& pending,
                                 uint16_t tiles) {
    LoweringResult<PhaseContext> context = PhaseContext::create(topology, pending, tiles);
    EXPECT_TRUE(context.has_value()) << context.error().message();
    return std::move(*context);
  }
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
