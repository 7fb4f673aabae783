#include "codegen/order/matching_waves.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace orvex::codegen {
namespace {

PendingTransfer transfer(uint16_t source, std::vector<uint16_t> destinations, uint32_t words = 16,
                         snapshot::ExchangeItemWidth width = snapshot::ExchangeItemWidth::Word32) {
  PendingTransfer t;
  t.source = source;
  t.width = width;
  t.words = words;
  t.source_addresses = {0};
  for (uint16_t d : destinations) t.destinations.push_back({d, 0x1000});
  return t;
}

// A problem over hand-made transfers with the given dependency edges
// (earlier, later).
SchedulingProblem problem_of(const std::vector<PendingTransfer>& pending, uint16_t tile_count,
                             const std::vector<std::pair<size_t, size_t>>& edges = {}) {
  SchedulingProblem problem;
  problem.pending = pending;
  problem.tile_count = tile_count;
  problem.predecessors.resize(pending.size());
  problem.successors.resize(pending.size());
  problem.endpoint_load.assign(tile_count, 0);
  for (const auto& [first, second] : edges) {
    problem.predecessors[second].push_back(first);
    problem.successors[first].push_back(second);
  }
  return problem;
}

std::vector<size_t> identity(size_t n) {
  std::vector<size_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = i;
  return order;
}

TEST(MatchingWaveOrderTest, WavesAvoidSharedTiles) {
  // A (0->1) and B (2->3) share no tile; C (0->3) clashes with both.
  const std::vector<PendingTransfer> pending = {transfer(0, {1}), transfer(2, {3}), transfer(0, {3})};
  const SchedulingProblem problem = problem_of(pending, 4);
  const std::vector<size_t> placement = {0, 1, 2};
  EXPECT_EQ(point_to_point_matching_wave_order(problem, placement), (std::vector<size_t>{0, 1, 2}));
}

TEST(MatchingWaveOrderTest, TransferReleasedWithinAWaveMayComeBeforeALaterOneOfTheSamePair) {
  // The first wave takes A (0->2) and B (2->3). Ordering A releases C
  // (2->3, after A), which the schedule places before B: C becomes the pair's
  // first ready transfer while B, already in the wave, is still to be
  // ordered. B goes in its wave all the same, and C follows in the next.
  const std::vector<PendingTransfer> pending = {transfer(0, {2}), transfer(2, {3}), transfer(2, {3})};
  const SchedulingProblem problem = problem_of(pending, 4, {{0, 2}});
  const std::vector<size_t> placement = {0, 2, 1};
  EXPECT_EQ(point_to_point_matching_wave_order(problem, placement), (std::vector<size_t>{0, 1, 2}));
}

TEST(MatchingWaveOrderTest, WaveIsMaximumEvenWhenScheduleOrderSuggestsOtherwise) {
  // The schedule places C (0->3) first. Taking C would leave B (2->3) out of
  // the first wave; the matching re-routes tile 0 to A (0->1) so that both A
  // and B go first, in schedule order.
  const std::vector<PendingTransfer> pending = {transfer(0, {1}), transfer(2, {3}), transfer(0, {3})};
  const SchedulingProblem problem = problem_of(pending, 4);
  const std::vector<size_t> placement = {2, 0, 1};
  EXPECT_EQ(point_to_point_matching_wave_order(problem, placement), (std::vector<size_t>{0, 1, 2}));
}

TEST(MatchingWaveOrderTest, SingleSenderKeepsScheduleOrder) {
  // Six transfers from tile 0 to tiles 1..6: one per wave, in schedule order.
  std::vector<PendingTransfer> pending;
  for (uint16_t d = 1; d <= 6; ++d) pending.push_back(transfer(0, {d}));
  const SchedulingProblem problem = problem_of(pending, 7);
  const std::vector<size_t> placement = {3, 1, 5, 0, 2, 4};
  EXPECT_EQ(point_to_point_matching_wave_order(problem, placement), placement);
}

TEST(MatchingWaveOrderTest, DependentTransferWaitsForLaterWave) {
  // T1 (2->3) depends on T0 (0->1); T2 (4->5) is free. T1 would fit into the
  // first wave but must follow it.
  const std::vector<PendingTransfer> pending = {transfer(0, {1}), transfer(2, {3}), transfer(4, {5})};
  const SchedulingProblem problem = problem_of(pending, 6, {{0, 1}});
  EXPECT_EQ(point_to_point_matching_wave_order(problem, identity(3)), (std::vector<size_t>{0, 2, 1}));
}

TEST(MatchingWaveOrderTest, OnlyEarliestTransferOfATilePairCompetes) {
  // T0 and T1 both go 0->1; the schedule has T1 first, so T1 joins the first
  // wave with T2 and T0 follows.
  const std::vector<PendingTransfer> pending = {transfer(0, {1}), transfer(0, {1}), transfer(2, {3})};
  const SchedulingProblem problem = problem_of(pending, 4);
  const std::vector<size_t> placement = {1, 0, 2};
  EXPECT_EQ(point_to_point_matching_wave_order(problem, placement), (std::vector<size_t>{1, 2, 0}));
}

TEST(MatchingWaveOrderTest, DeclinesUnsuitedPhases) {
  struct Case {
    const char* name;
    std::vector<PendingTransfer> pending;
    std::vector<std::pair<size_t, size_t>> edges;
  };
  // Tiles 0..3 each send two; tile 4 receives five, tiles 5..7 one each.
  std::vector<PendingTransfer> skewed;
  for (uint16_t s = 0; s < 4; ++s) {
    skewed.push_back(transfer(s, {4}));
    skewed.push_back(transfer(s, {static_cast<uint16_t>(s < 3 ? 5 + s : 4)}));
  }
  const Case kCases[] = {
      {"single transfer", {transfer(0, {1})}, {}},
      {"multicast", {transfer(0, {1}), transfer(2, {3, 4})}, {}},
      {"skewed traffic", skewed, {}},
      {"zero words", {transfer(0, {1}), transfer(2, {3}, 0)}, {}},
      {"odd paired payload", {transfer(0, {1}), transfer(2, {3}, 129, snapshot::ExchangeItemWidth::Paired64)}, {}},
      {"never ready", {transfer(0, {1}), transfer(2, {3})}, {{0, 1}, {1, 0}}},
  };
  for (const Case& c : kCases) {
    const SchedulingProblem problem = problem_of(c.pending, 8, c.edges);
    EXPECT_EQ(point_to_point_matching_wave_order(problem, identity(c.pending.size())), std::nullopt) << c.name;
  }
}

TEST(MatchingWaveOrderTest, SkewCheckAllowsTwiceTheFairShare) {
  // Tiles 0..3 send two each to tiles 4..7, tile 4 receiving four: exactly
  // twice the fair share of two, which is still accepted.
  std::vector<PendingTransfer> pending;
  for (uint16_t s = 0; s < 4; ++s) {
    pending.push_back(transfer(s, {4}));
    pending.push_back(transfer(s, {static_cast<uint16_t>(5 + s % 3)}));
  }
  const SchedulingProblem problem = problem_of(pending, 8);
  // The first wave gives every receiver one transfer; tile 4 then takes its
  // remaining three one wave at a time, the second wave also carrying 0->5.
  EXPECT_EQ(point_to_point_matching_wave_order(problem, identity(8)),
            (std::vector<size_t>{0, 3, 5, 7, 1, 2, 4, 6}));
}

TEST(AugmentReadyMatchingTest, DeclinesReceiverHeldInSameLayerAndMarksSenderUnreached) {
  // Senders 0 and 2 both at layer 0; receiver 1 is held by sender 2.
  const std::vector<PendingTransfer> pending = {transfer(0, {1}), transfer(2, {1})};
  WaveMatching matching;
  matching.candidates = {{0}, {}, {1}};
  matching.transfer_of_sender = {std::nullopt, std::nullopt, size_t{1}};
  matching.sender_of_receiver = {std::nullopt, uint16_t{2}, std::nullopt};
  matching.layer = {0, WaveMatching::kUnreached, 0};
  EXPECT_FALSE(augment_ready_matching(0, pending, matching));
  EXPECT_EQ(matching.layer[0], WaveMatching::kUnreached);
  EXPECT_EQ(matching.sender_of_receiver[1], uint16_t{2});

  // With sender 2 one layer deeper and a free alternative of its own, the
  // path is augmented: 2 moves to receiver 3 and 0 takes receiver 1.
  const std::vector<PendingTransfer> wider = {transfer(0, {1}), transfer(2, {1}), transfer(2, {3})};
  matching.candidates = {{0}, {}, {1, 2}, {}};
  matching.transfer_of_sender = {std::nullopt, std::nullopt, size_t{1}, std::nullopt};
  matching.sender_of_receiver = {std::nullopt, uint16_t{2}, std::nullopt, std::nullopt};
  matching.layer = {0, WaveMatching::kUnreached, 1, WaveMatching::kUnreached};
  EXPECT_TRUE(augment_ready_matching(0, wider, matching));
  EXPECT_EQ(matching.transfer_of_sender[0], size_t{0});
  EXPECT_EQ(matching.transfer_of_sender[2], size_t{2});
  EXPECT_EQ(matching.sender_of_receiver[1], uint16_t{0});
  EXPECT_EQ(matching.sender_of_receiver[3], uint16_t{2});
}

}  // namespace
}  // namespace orvex::codegen
