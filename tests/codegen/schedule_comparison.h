#pragma once

// Field-by-field comparison of two materialised schedules for the scheduler
// tests, including the finished programs of their builders.

#include <gtest/gtest.h>

#include "codegen/materialized_schedule.h"

namespace orvex::codegen::testing {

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
