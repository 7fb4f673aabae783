#include "codegen/order/critical_neighborhood.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "codegen/order/repair.h"

namespace orvex::codegen {
namespace {

// The two fields of a placement record that the chain walk reads.
struct Record {
  uint32_t end = 0;
  std::optional<size_t> predecessor;
};

std::vector<size_t> flagged(const std::vector<bool>& flags) {
  std::vector<size_t> out;
  for (size_t t = 0; t < flags.size(); ++t) {
    if (flags[t]) out.push_back(t);
  }
  return out;
}

TEST(CriticalChainTest, WalksPredecessorLinksFromTheLastEnd) {
  struct Case {
    const char* name;
    std::vector<std::optional<Record>> placements;
    std::vector<size_t> chain;
  };
  const Case kCases[] = {
      {"nothing placed", {std::nullopt, std::nullopt}, {}},
      {"single transfer without predecessor", {Record{40, {}}}, {0}},
      // Transfers 1 and 2 both end at 50: the larger index starts the chain.
      {"tie on the last end", {Record{10, {}}, Record{50, {}}, Record{50, {}}, Record{20, {}}}, {2}},
      {"chain back to the start",
       {Record{10, {}}, Record{30, 0}, Record{25, {}}, Record{60, 1}},
       {0, 1, 3}},
      // 2 -> 1 -> 2: the walk stops at the transfer already flagged.
      {"loop of links", {Record{5, {}}, Record{20, 2}, Record{30, 1}}, {1, 2}},
      // A link to a transfer without a record flags it and stops there.
      {"link to an unplaced transfer", {std::nullopt, Record{20, 0}, Record{10, {}}}, {0, 1}},
      // An unplaced transfer never starts the chain.
      {"unplaced transfers are skipped", {Record{7, {}}, std::nullopt}, {0}},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(flagged(critical_chain_flags(c.placements)), c.chain) << c.name;
  }
}

PendingTransfer transfer(uint16_t source, std::vector<uint16_t> destinations, uint32_t index) {
  PendingTransfer t;
  t.index = index;
  t.source = source;
  t.words = 4;
  // Distinct source and destination bytes per transfer: no dependencies.
  t.source_addresses = {index * 0x100};
  for (uint16_t d : destinations) t.destinations.push_back({d, 0x10000 + index * 0x100});
  t.refresh_source_elements();
  return t;
}

// Nine transfers from tile 0 to tiles 1..9, so tile 0 lists all nine and every
// destination tile lists one.
std::vector<PendingTransfer> fan_out(size_t count) {
  std::vector<PendingTransfer> pending;
  for (uint32_t i = 0; i < count; ++i) pending.push_back(transfer(0, {static_cast<uint16_t>(i + 1)}, i));
  return pending;
}

TEST(CriticalNeighborhoodFlagsTest, NineEntryTileListWidensBySquareRoot) {
  const std::vector<PendingTransfer> pending = fan_out(9);
  const SchedulingProblem problem = *SchedulingProblem::create(pending, 10);
  // Tile lists follow the placement order, not the transfer indices.
  const std::vector<size_t> order = {3, 8, 1, 6, 0, 5, 2, 7, 4};
  struct Case {
    size_t critical_position;
    std::vector<size_t> positions;  // flagged positions of tile 0's list
  };
  const Case kCases[] = {
      {4, {1, 2, 3, 4, 5, 6, 7}},
      {0, {0, 1, 2, 3}},
      {8, {5, 6, 7, 8}},
  };
  for (const Case& c : kCases) {
    std::vector<bool> critical(9, false);
    critical[order[c.critical_position]] = true;
    std::vector<size_t> expected;
    for (size_t p : c.positions) expected.push_back(order[p]);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(flagged(critical_neighborhood_flags(problem, order, critical)), expected)
        << "critical at position " << c.critical_position;
  }
}

TEST(CriticalNeighborhoodFlagsTest, WindowsOfSeveralCentresOverlapOrLeaveGaps) {
  // Tile 0 lists twenty transfers (r = 4), in reverse index order.
  const std::vector<PendingTransfer> pending = fan_out(20);
  const SchedulingProblem problem = *SchedulingProblem::create(pending, 21);
  std::vector<size_t> order;
  for (size_t t = 20; t-- > 0;) order.push_back(t);
  struct Case {
    std::vector<size_t> centres;    // positions in tile 0's list
    std::vector<size_t> positions;  // flagged positions
  };
  const Case kCases[] = {
      // Positions 2 and 5 overlap (0..6 and 1..9); position 15 (11..19)
      // leaves position 10 out.
      {{2, 5, 15}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 16, 17, 18, 19}},
      // Neighbouring centres inside each other's windows.
      {{9, 10, 11}, {5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
      {{0, 19}, {0, 1, 2, 3, 4, 15, 16, 17, 18, 19}},
  };
  for (const Case& c : kCases) {
    std::vector<bool> critical(20, false);
    for (size_t p : c.centres) critical[order[p]] = true;
    std::vector<size_t> expected;
    for (size_t p : c.positions) expected.push_back(order[p]);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(flagged(critical_neighborhood_flags(problem, order, critical)), expected);
  }
}

TEST(CriticalNeighborhoodFlagsTest, OnlyCriticalTransfersAreCentres) {
  // Tile 0 lists 0, 1, 2, 3 (r = 2); transfer 1 also shares tile 11 with
  // transfers 4 and 5 (list 1, 4, 5 with r = 1). Flagging 1 as neighbour must
  // not pull in 4 or 5.
  std::vector<PendingTransfer> pending = {transfer(0, {1}, 0), transfer(0, {11}, 1), transfer(0, {3}, 2),
                                          transfer(0, {4}, 3), transfer(5, {11}, 4), transfer(6, {11}, 5)};
  const SchedulingProblem problem = *SchedulingProblem::create(pending, 12);
  const std::vector<size_t> order = {0, 1, 2, 3, 4, 5};
  std::vector<bool> critical(6, false);
  critical[3] = true;
  EXPECT_EQ(flagged(critical_neighborhood_flags(problem, order, critical)), (std::vector<size_t>{1, 2, 3}));
}

TEST(CriticalNeighborhoodFlagsTest, SingleEntryListFlagsOnlyItself) {
  const std::vector<PendingTransfer> pending = {transfer(0, {1}, 0), transfer(2, {3}, 1)};
  const SchedulingProblem problem = *SchedulingProblem::create(pending, 4);
  const std::vector<size_t> order = {1, 0};
  const std::vector<bool> critical = {true, false};
  EXPECT_EQ(flagged(critical_neighborhood_flags(problem, order, critical)), (std::vector<size_t>{0}));
}

TEST(CriticalNeighborhoodOrderTest, TooSmallNeighbourhoodKeepsTheOrder) {
  // The critical transfer shares no tile with another: the current order is
  // returned as it is.
  const std::vector<PendingTransfer> pending = {transfer(0, {1}, 0), transfer(2, {3}, 1), transfer(4, {5}, 2)};
  const SchedulingProblem problem = *SchedulingProblem::create(pending, 6);
  const std::vector<size_t> order = {2, 0, 1};
  const std::vector<bool> critical = {false, true, false};
  const RepairGroups groups(problem.pending);
  for (bool local : {true, false}) {
    EXPECT_EQ(critical_neighborhood_order(problem, groups, order, critical, local), order);
  }
  const std::vector<bool> nothing(3, false);
  EXPECT_EQ(critical_neighborhood_order(problem, groups, order, nothing, false), order);
}

TEST(CriticalNeighborhoodOrderTest, FewerThanTwoTransfersKeepTheOrder) {
  const std::vector<PendingTransfer> pending = {transfer(0, {1}, 0)};
  const SchedulingProblem problem = *SchedulingProblem::create(pending, 2);
  const std::vector<size_t> order = {0};
  EXPECT_EQ(critical_neighborhood_order(problem, RepairGroups(problem.pending), order, std::vector<bool>{true}, true),
            order);
}

TEST(CriticalNeighborhoodOrderTest, RepairsWithTheWidenedNeighbourhood) {
  const std::vector<PendingTransfer> pending = fan_out(9);
  const SchedulingProblem problem = *SchedulingProblem::create(pending, 10);
  const std::vector<size_t> order = {3, 8, 1, 6, 0, 5, 2, 7, 4};
  std::vector<bool> critical(9, false);
  critical[0] = true;
  const std::vector<bool> neighborhood = critical_neighborhood_flags(problem, order, critical);
  // One grouping serves both modes, as it serves every repair of a phase.
  const RepairGroups groups(problem.pending);
  for (bool local : {true, false}) {
    const std::vector<size_t> result = critical_neighborhood_order(problem, groups, order, critical, local);
    EXPECT_EQ(result, repair_order(problem, order, neighborhood, local)) << "local " << local;
    std::vector<size_t> sorted = result;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<size_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
  }
}

}  // namespace
}  // namespace orvex::codegen
