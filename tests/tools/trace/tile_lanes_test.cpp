/*
 * Checks how one tile's activities become slices and how slices are spread over lanes. An activity
 * gives one slice, plus a memory tail when its memory end lies past its end; slices are ordered by
 * start and take the lowest lane that is free.
 */
#include "trace/tile_lanes.h"

#include <gtest/gtest.h>

#include "trace_fixture.h"

namespace orvex::trace {
namespace {

using codegen::ExchangeActivity;
using Kind = codegen::ExchangeActivityKind;

ExchangeActivity activity(uint32_t transfer, uint32_t start, uint32_t end, uint32_t memory_end,
                          Kind kind = Kind::Send) {
  ExchangeActivity a;
  a.transfer = transfer;
  a.start = start;
  a.end = end;
  a.memory_end = memory_end;
  a.kind = kind;
  return a;
}

TEST(TileLanesTest, DisjointActivitiesAndTailsShareOneLane) {
  // The tail of the first activity ends at 15 just as the second starts, which is no overlap. The
  // third has no length but still gets a slice.
  const std::vector<ExchangeActivity> a = {activity(0, 0, 10, 15), activity(1, 15, 20, 20), activity(2, 30, 30, 30)};
  const std::vector<TraceSlice> slices = tile_slices(a);
  ASSERT_EQ(slices.size(), 4u);
  EXPECT_EQ(lane_count(slices), 1u);
  // Slices point into the input, so the vector must outlive them.
  EXPECT_EQ(slices[0].activity, &a[0]);
  EXPECT_FALSE(slices[0].memory_tail);
  EXPECT_EQ(slices[1].activity, &a[0]);
  EXPECT_TRUE(slices[1].memory_tail);
  EXPECT_EQ(slices[1].start, 10u);
  EXPECT_EQ(slices[1].end, 15u);
  EXPECT_EQ(slices[2].activity, &a[1]);
  EXPECT_EQ(slices[3].activity, &a[2]);
}

TEST(TileLanesTest, OverlapsGoToTheLowestFreeLane) {
  // A tail that runs into the next send, and a receive across both.
  const std::vector<ExchangeActivity> a = {activity(0, 0, 10, 20), activity(1, 12, 30, 30),
                                           activity(2, 5, 40, 40, Kind::Receive)};
  const std::vector<TraceSlice> slices = tile_slices(a);
  ASSERT_EQ(slices.size(), 4u);
  // Ordered by start: send 0 (0), receive 2 (5), tail of 0 (10), send 1 (12).
  EXPECT_EQ(slices[0].activity, &a[0]);
  EXPECT_EQ(slices[0].lane, 0u);
  EXPECT_EQ(slices[1].activity, &a[2]);
  EXPECT_EQ(slices[1].lane, 1u);
  EXPECT_TRUE(slices[2].memory_tail);
  // Send 0 ended at 10, so its tail can take lane 0 again.
  EXPECT_EQ(slices[2].lane, 0u);
  EXPECT_EQ(slices[3].activity, &a[1]);
  // At cycle 12 the tail holds lane 0 until 20 and the receive holds lane 1 until 40.
  EXPECT_EQ(slices[3].lane, 2u);
  EXPECT_EQ(lane_count(slices), 3u);

  // No two slices of a lane overlap.
  for (const TraceSlice& x : slices) {
    for (const TraceSlice& y : slices) {
      if (&x == &y || x.lane != y.lane) continue;
      // Ends are exclusive, so slices that only touch pass.
      EXPECT_FALSE(x.start < y.end && y.start < x.end) << x.start << " " << y.start;
    }
  }
}

TEST(TileLanesTest, EmptyTileHasNoSlices) {
  EXPECT_TRUE(tile_slices({}).empty());
  EXPECT_EQ(lane_count({}), 0u);
}

TEST(TileLanesTest, SamplePhaseTileTwoNeedsTwoLanes) {
  const codegen::ExchangeRunResult run = testing::sample_run();
  EXPECT_EQ(lane_count(tile_slices(run.phase.activities[0])), 1u);
  // The receive covers 40 to 80 and the send 50 to 90.
  EXPECT_EQ(lane_count(tile_slices(run.phase.activities[2])), 2u);
}

}  // namespace
}  // namespace orvex::trace
