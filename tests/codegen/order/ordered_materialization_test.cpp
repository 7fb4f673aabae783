/*
 * Checks that placing a phase's transfers in a given order yields one definite schedule, and that
 * an order which cannot be placed is refused. Each test builds a phase, by hand or from a seeded
 * generator, passes a list of transfer indices to `materialize` and compares the result with the
 * greedy schedule, a second run or placements appended by hand. A valid order names each transfer
 * once and puts predecessors before the transfers that depend on them. `materialize_order_below`
 * is held against the unbounded result for the same order.
 */
#include "codegen/order/ordered_materialization.h"

#include <algorithm>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "codegen/schedule_fixture.h"

namespace orvex::codegen {
namespace {

using testing::make_pending;
using Phase = testing::TestPhase;

const char* const kNotTopological = "exchange order is not a topological permutation";

TEST(OrderedMaterializationTest, GreedyOrderReproducesTheGreedySchedule) {
  for (const uint32_t seed : {21u, 22u}) {
    const Phase phase(testing::mixed_phase(seed, 32, 300), 32);
    const auto greedy = phase.greedy();
    ASSERT_TRUE(greedy.has_value()) << greedy.error().message();
    // Feeding the greedy schedule its own recorded order takes the greedy choice out of play, so a
    // difference can only come from how the transfers are placed.
    const auto replayed = phase.materialize(greedy->order);
    ASSERT_TRUE(replayed.has_value()) << replayed.error().message();
    testing::expect_same_schedule(*replayed, *greedy);
  }
}

// No transfers and an empty order is a success with horizon 0, not a length error.
TEST(OrderedMaterializationTest, EmptyPhase) {
  const Phase phase({});
  const auto s = phase.materialize({});
  ASSERT_TRUE(s.has_value());
  EXPECT_TRUE(s->order.empty());
  EXPECT_EQ(s->horizon, 0u);
}

TEST(OrderedMaterializationTest, OrderDefects) {
  // Transfer 2 reads on tile 1 what transfer 0 writes there.
  const Phase phase({make_pending(0, {{1, 0x100}}, 16), make_pending(3, {{4, 0}}, 8),
                     make_pending(1, {{2, 0}}, 8, 0x100)});
  // Guards the premise of the dependent cases: transfer 0 writes 16 words at 0x100..0x140 and
  // transfer 2 reads 8 words at 0x100..0x120.
  ASSERT_EQ(phase.context.problem.predecessors[2], (std::vector<size_t>{0}));
  // Without any dependency the placements keep no end cycles, only which
  // transfers were placed: a repeated or unknown index is still caught.
  const Phase independent({make_pending(0, {{1, 0x100}}, 16), make_pending(3, {{4, 0}}, 8),
                           make_pending(5, {{6, 0}}, 8)});
  ASSERT_TRUE(std::all_of(independent.context.problem.predecessors.begin(),
                          independent.context.problem.predecessors.end(),
                          [](const std::vector<size_t>& p) { return p.empty(); }));
  // The same order fails below for `phase`, where 2 reads what 0 writes; here it passes, so the
  // independent cases fail for their indices alone.
  EXPECT_TRUE(independent.materialize({2, 0, 1}).has_value());
  struct Case {
    const char* name;
    // A reference, so both phases must outlive the table.
    const Phase& phase;
    std::vector<size_t> order;
    ExchangeLoweringError error;
  };
  // A wrong length outranks wrong content: {0, 1, 2, 1} also repeats an index and {0, 1, 2, 3}
  // also names an unknown one, yet both expect the overflow error.
  const Case kCases[] = {
      {"one short", phase, {0, 1}, ExchangeLoweringError::overflow()},
      {"one long", phase, {0, 1, 2, 1}, ExchangeLoweringError::overflow()},
      {"one long, otherwise valid", phase, {0, 1, 2, 3}, ExchangeLoweringError::overflow()},
      {"index out of range", phase, {0, 1, 3}, ExchangeLoweringError::invariant(kNotTopological)},
      {"index twice", phase, {0, 0, 2}, ExchangeLoweringError::invariant(kNotTopological)},
      {"reader before writer", phase, {2, 0, 1}, ExchangeLoweringError::invariant(kNotTopological)},
      {"reader before writer, later", phase, {1, 2, 0}, ExchangeLoweringError::invariant(kNotTopological)},
      {"independent, index twice", independent, {0, 2, 0}, ExchangeLoweringError::invariant(kNotTopological)},
      {"independent, index out of range", independent, {2, 1, 3},
       ExchangeLoweringError::invariant(kNotTopological)},
  };
  for (const Case& c : kCases) {
    const auto s = c.phase.materialize(c.order);
    ASSERT_FALSE(s.has_value()) << c.name;
    EXPECT_EQ(s.error(), c.error) << c.name;
  }
}

TEST(OrderedMaterializationTest, AnyTopologicalOrderMaterialisesTheSameWayTwice) {
  const Phase phase(testing::mixed_phase(9, 32, 200), 32);
  // Snapshot order and a reversed-within-independence order are both valid.
  std::vector<size_t> snapshot(phase.pending.size());
  std::iota(snapshot.begin(), snapshot.end(), 0);
  std::vector<size_t> late_first;
  std::vector<bool> placed(phase.pending.size(), false);
  // Each pass runs from the highest index down and takes whatever has all its predecessors placed.
  // With 1 depending on 0 and 2 free, the first pass takes 2, skips 1 and takes 0; the second
  // takes 1, giving {2, 0, 1}. The loop ends only because the dependencies have no cycle.
  while (late_first.size() < phase.pending.size()) {
    for (size_t t = phase.pending.size(); t-- > 0;) {
      if (placed[t]) continue;
      const auto& preds = phase.context.problem.predecessors[t];
      if (std::all_of(preds.begin(), preds.end(), [&](size_t p) { return placed[p]; })) {
        placed[t] = true;
        late_first.push_back(t);
      }
    }
  }
  for (const auto& order : {snapshot, late_first}) {
    const auto first = phase.materialize(order);
    const auto second = phase.materialize(order);
    ASSERT_TRUE(first.has_value()) << first.error().message();
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(first->order, order);
    testing::expect_same_schedule(*first, *second);
  }
}

TEST(OrderedMaterializationTest, ReadyCycleIsTheLatestPredecessorEnd) {
  // Transfer 2 reads bytes that transfers 0 and 1 wrote on tile 1.
  const Phase phase({make_pending(0, {{1, 0x100}}, 16), make_pending(3, {{1, 0x140}}, 100),
                     make_pending(1, {{2, 0}}, 120, 0x100)});
  // Transfer 0 fills 0x100..0x140 and transfer 1 fills 0x140..0x2D0; the 120 words read from 0x100
  // reach 0x2E0 and so overlap both.
  ASSERT_EQ(phase.context.problem.predecessors[2], (std::vector<size_t>{0, 1}));
  const std::vector<size_t> order = {0, 1, 2};
  const auto s = phase.materialize(order);
  ASSERT_TRUE(s.has_value()) << s.error().message();
  // The same placements by hand, with the ready cycle computed here.
  MaterializedSchedule by_hand = MaterializedSchedule::create(16, phase.pending);
  EndpointFrontier frontier(16);
  std::vector<uint32_t> ends(3);
  for (size_t t : order) {
    // Stays 0 without predecessors. `ends[p]` is already set when it is read, because `order` puts
    // 0 and 1 before 2.
    uint32_t ready = 0;
    for (size_t p : phase.context.problem.predecessors[t]) ready = std::max(ready, ends[p]);
    const auto end = by_hand.append(phase.context, t, ready, false, frontier);
    ASSERT_TRUE(end.has_value());
    ends[t] = *end;
  }
  by_hand.horizon = by_hand.builder.event_cycles();
  testing::expect_same_schedule(*s, by_hand);
  // A lower bound, not an equality: the ready cycle only says how early the transfer may start.
  EXPECT_GE(s->placements[2]->start, std::max(ends[0], ends[1]));
}

TEST(OrderedMaterializationTest, BelowABoundGivesTheFullScheduleOrNothing) {
  const Phase phase(testing::mixed_phase(9, 32, 200), 32);
  std::vector<size_t> order(phase.pending.size());
  std::iota(order.begin(), order.end(), 0);
  const auto full = phase.materialize(order);
  ASSERT_TRUE(full.has_value()) << full.error().message();
  const uint32_t horizon = full->horizon;

  // Just above the horizon: the same schedule, finished.
  const auto below = materialize_order_below(phase.context, order, horizon + 1);
  // The bound is exclusive, so `horizon + 1` is the smallest one that still admits this schedule.
  ASSERT_TRUE(below.has_value());
  testing::expect_same_schedule(*below, *full);
  // At the horizon or under it: nothing, however early a tile gets there.
  for (const uint32_t bound : {horizon, horizon / 2, 1u, 0u}) {
    EXPECT_FALSE(materialize_order_below(phase.context, order, bound).has_value()) << "bound " << bound;
  }
  // An order that cannot be materialised gives nothing either.
  std::vector<size_t> twice = order;
  // Keeps the length right but repeats the first transfer and loses the last, so neither the
  // length nor the bound can be what rejects it.
  twice.back() = twice.front();
  EXPECT_FALSE(materialize_order_below(phase.context, twice, horizon + 1).has_value());
  EXPECT_FALSE(materialize_order_below(phase.context, std::span(order).first(order.size() - 1), horizon + 1)
                   .has_value());
}

}  // namespace
}  // namespace orvex::codegen
