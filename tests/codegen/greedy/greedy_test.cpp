/*
 * Builds phases from pending transfers, some by hand and some from a seeded generator, and checks
 * the schedule the greedy scheduler returns for them. A test calls greedy() on its phase, confirms
 * that the result holds a value and then reads two views of it. The order lists transfer indices
 * in the sequence they were placed, while placements is indexed by the transfer itself and gives
 * its start, end and binding predecessor. The horizon is compared with the builder kept inside the
 * same schedule, so the two must agree.
 */
#include "codegen/greedy/greedy.h"

#include <algorithm>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "codegen/schedule_fixture.h"

namespace orvex::codegen {
namespace {

using testing::make_pending;
using Phase = testing::TestPhase;

TEST(GreedyTest, EmptyPhase) {
  const Phase phase({});
  const auto s = phase.greedy();
  ASSERT_TRUE(s.has_value());
  EXPECT_TRUE(s->order.empty());
  EXPECT_EQ(s->horizon, s->builder.event_cycles());
  EXPECT_EQ(s->horizon, 0u);
}

TEST(GreedyTest, PlacementOrderOnHandBuiltPhases) {
  struct Case {
    const char* name;
    std::vector<PendingTransfer> pending;
    std::vector<size_t> order;
  };
  // A transfer's load sums the work of all tiles it touches. In the first case that is 20 for
  // transfer 0, 110 + 10 = 120 for transfer 1 and 110 + 100 = 210 for transfer 2. In the second,
  // 15 words on two tiles and 10 words on three both give 30, so the destination count decides.
  // The last two cases tie on load and destinations as well.
  const Case kCases[] = {
      // Transfer 2 touches the most load; then tile 2 is busy, so 0 starts
      // earlier than 1.
      {"higher load first, then earlier start", {make_pending(0, {{1, 0}}, 10), make_pending(2, {{3, 0}}, 10),
                                                 make_pending(2, {{9, 0x100}}, 100, 0x400)}, {2, 0, 1}},
      {"more destinations on equal load", {make_pending(0, {{1, 0}}, 15), make_pending(2, {{3, 0}, {4, 0}}, 10)},
       {1, 0}},
      {"lower source", {make_pending(4, {{5, 0}}, 10), make_pending(2, {{3, 0}}, 10)}, {1, 0}},
      {"lower position", {make_pending(6, {{2, 0}}, 10), make_pending(6, {{1, 0}}, 10, 0x100)}, {0, 1}},
  };
  for (const Case& c : kCases) {
    const Phase phase(c.pending);
    const auto s = phase.greedy();
    // The assertion guards the dereferences below, and its message is evaluated only on failure,
    // so error() is not called on a result that holds a value.
    ASSERT_TRUE(s.has_value()) << c.name << ": " << s.error().message();
    EXPECT_EQ(s->order, c.order) << c.name;
  }
}

TEST(GreedyTest, IdenticalTransfersFollowEachOther) {
  // Three transfers with the same endpoints and disjoint bytes form a group;
  // they are placed in their own order and start one after another.
  const Phase phase({make_pending(0, {{1, 0x000}}, 40, 0x0000), make_pending(0, {{1, 0x400}}, 40, 0x4000),
                     make_pending(0, {{1, 0x800}}, 40, 0x8000)});
  // Without dependencies, the starts checked below can only be separated by the tiles the
  // transfers share.
  for (const auto& list : phase.context.problem.predecessors) EXPECT_TRUE(list.empty());
  const auto s = phase.greedy();
  ASSERT_TRUE(s.has_value()) << s.error().message();
  EXPECT_EQ(s->order, (std::vector<size_t>{0, 1, 2}));
  EXPECT_LT(s->placements[0]->start, s->placements[1]->start);
  EXPECT_LT(s->placements[1]->start, s->placements[2]->start);
  // Each later one is bound by the send side of the one before.
  EXPECT_EQ(s->placements[1]->predecessor, std::optional<size_t>(0));
  EXPECT_EQ(s->placements[2]->predecessor, std::optional<size_t>(1));
}

TEST(GreedyTest, ReaderStartsAfterWriterEnds) {
  // Transfer 1 reads on tile 1 what transfer 0 writes there; being longer,
  // it would otherwise be placed first.
  const Phase phase({make_pending(0, {{1, 0x100}}, 16), make_pending(1, {{2, 0}}, 200, 0x100)});
  // This confirms the premise of the test: loads are 16 + 216 = 232 for the writer and 216 + 200 =
  // 416 for the reader, so without the dependency the order would be reversed.
  ASSERT_EQ(phase.context.problem.predecessors[1], (std::vector<size_t>{0}));
  const auto s = phase.greedy();
  ASSERT_TRUE(s.has_value()) << s.error().message();
  EXPECT_EQ(s->order, (std::vector<size_t>{0, 1}));
  // Equality is allowed: the reader may start in the very cycle given as the writer's end.
  EXPECT_GE(s->placements[1]->start, s->placements[0]->end);
}

TEST(GreedyTest, PlacesEveryTransferOnceAndRespectsDependencies) {
  for (const uint32_t seed : {1u, 2u, 3u}) {
    const Phase phase(testing::mixed_phase(seed, 32, 300), 32);
    const auto s = phase.greedy();
    ASSERT_TRUE(s.has_value()) << s.error().message();
    std::vector<size_t> sorted = s->order;
    std::sort(sorted.begin(), sorted.end());
    std::vector<size_t> all(phase.pending.size());
    std::iota(all.begin(), all.end(), 0);
    // Equality with 0 to n-1 rules out a missing, repeated or out-of-range index in one
    // comparison.
    EXPECT_EQ(sorted, all);
    for (size_t t = 0; t < phase.pending.size(); ++t) {
      ASSERT_TRUE(s->placements[t].has_value());
      for (size_t p : phase.context.problem.predecessors[t]) {
        EXPECT_GE(s->placements[t]->start, s->placements[p]->end) << "transfer " << t << " after " << p;
      }
    }
    EXPECT_EQ(s->horizon, s->builder.event_cycles());
    EXPECT_GT(s->horizon, 0u);
  }
}

TEST(GreedyTest, SameProblemSameSchedule) {
  // Both runs share one phase object, so state left behind by the first run would show up as a
  // difference in the second.
  const Phase phase(testing::mixed_phase(11, 32, 300), 32);
  const auto first = phase.greedy();
  const auto second = phase.greedy();
  ASSERT_TRUE(first.has_value() && second.has_value());
  testing::expect_same_schedule(*first, *second);
}

TEST(GreedyTest, IncrementalModeProducesAFinishableSchedule) {
  const Phase phase(testing::mixed_phase(5, 32, 200), 32);
  const auto s = phase.greedy(true);
  ASSERT_TRUE(s.has_value()) << s.error().message();
  EXPECT_EQ(s->order.size(), phase.pending.size());
  // The schedule carries its builder along, and finishing it afterwards must not move the horizon
  // that was already reported.
  const auto finished = s->builder.finish();
  ASSERT_TRUE(finished.has_value()) << finished.error().message();
  EXPECT_EQ(finished->horizon, s->horizon);
}

}  // namespace
}  // namespace orvex::codegen
